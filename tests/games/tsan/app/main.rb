# Run by tools/tsan-game.sh in the executable built with ThreadSanitizer, in a
# private X server that types, moves and clicks the mouse and resizes the
# window. Every tick it draws sprites, labels, a render target and a pixel
# array, reads the inputs and the sizes, and keeps what it saw; after ten
# seconds it writes that to seen.txt (in the working folder, which the script
# sets to this folder's copy) and quits.

SECONDS_TO_RUN = 10

def remember args
  s = args.state
  s.started_at ||= Time.now.to_f
  s.key_names ||= {}
  s.window_sizes ||= {}
  s.moves ||= 0
  s.clicks ||= 0
  args.inputs.keyboard.key_down.truthy_keys.each { |k| s.key_names[k] = true }
  mouse = args.inputs.mouse
  s.moves += 1 if mouse.moved
  s.clicks += 1 if mouse.click
  g = args.grid
  s.window_sizes["#{g.window_width}x#{g.window_height}"] = true
end

def draw args
  t = args.state.tick_count
  g = args.grid
  mouse = args.inputs.mouse
  args.outputs.background_color = [20, 24, 32]

  swatch = args.pixel_array :swatch
  swatch.width = 8
  swatch.height = 8
  shade = (t * 4) % 256
  swatch.pixels = Array.new(64) { |i| 0xFF000000 | (shade << (8 * (i % 3))) }

  dot = args.outputs[:dot]
  dot.transient!
  dot.w = 32
  dot.h = 32
  dot.solids << { x: 0, y: 0, w: 32, h: 32, r: 255, g: 200, b: 40 }

  40.times do |i|
    args.outputs.sprites << { x: (i * 31 + t * 3) % 1280, y: (i * 17) % 720, w: 24, h: 24, path: :dot,
                              angle: (t * 5 + i * 9) % 360 }
  end
  args.outputs.sprites << { x: mouse.x - 16, y: mouse.y - 16, w: 32, h: 32, path: :swatch }
  args.outputs.labels << { x: 20, y: 700, text: "tick #{t}  window #{g.window_width}x#{g.window_height}  " \
                                                 "scale #{g.native_scale}", r: 230, g: 230, b: 230 }
  args.outputs.labels << { x: 20, y: 660, text: "keys #{args.state.key_names.keys.join(' ')}",
                           r: 180, g: 220, b: 180 }
end

def tick args
  remember args
  draw args
  s = args.state
  return if s.reported || Time.now.to_f - s.started_at < SECONDS_TO_RUN

  File.open('seen.txt', 'w') do |f|
    f.write "keys=#{s.key_names.keys.join(',')}\nmoves=#{s.moves}\nclicks=#{s.clicks}\n" \
            "sizes=#{s.window_sizes.size}\nticks=#{s.tick_count}\n"
  end
  s.reported = true
  $vex.request_quit
end
