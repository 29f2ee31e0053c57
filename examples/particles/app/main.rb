# A particle toy: a fountain of sparks.
#
# Each particle is a small Hash with a position, a velocity and an age.
# Every frame they move, fall, fade and shrink, and the dead ones are
# dropped. Additive blending (blendmode_enum 2) makes overlapping sparks
# glow. The emitter follows the mouse or the arrow keys; Space bursts.

GRAVITY = -0.15
MAX_AGE = 90

def tick args
  emitter = args.state.emitter ||= { x: 640, y: 200 }
  args.state.particles ||= []

  # Follow the mouse when it moves, the arrow keys otherwise.
  if args.inputs.mouse.moved
    emitter.x = args.inputs.mouse.x
    emitter.y = args.inputs.mouse.y
  end
  emitter.x = (emitter.x + args.inputs.left_right * 7).clamp(0, 1280)
  emitter.y = (emitter.y + args.inputs.up_down * 7).clamp(0, 720)

  burst = args.inputs.keyboard.key_down.space || args.inputs.mouse.click
  (burst ? 120 : 6).times { args.state.particles << spark(emitter, burst ? 9 : 5) }

  args.state.particles.each { |p| move p }
  args.state.particles.reject! { |p| p.age > MAX_AGE || p.y < -20 }

  render args, emitter
end

# A new spark leaving the emitter upwards, in a random direction.
def spark emitter, speed
  angle = 50 + rand * 80 # degrees: mostly up
  v = speed * (0.5 + rand * 0.5)
  { x: emitter.x, y: emitter.y, dx: Math.cos(angle * Math::PI / 180) * v,
    dy: Math.sin(angle * Math::PI / 180) * v, age: 0, hue: rand(3) }
end

def move p
  p.x += p.dx
  p.y += p.dy
  p.dy += GRAVITY
  p.dx *= 0.99
  p.age += 1
end

# Three warm colours, from white-yellow to red.
COLOURS = [[255, 240, 160], [255, 170, 60], [255, 80, 40]]

def render args, emitter
  args.outputs.background_color = [10, 8, 20]
  args.state.particles.each do |p|
    life = 1 - p.age / MAX_AGE.to_f
    size = 3 + life * 9
    r, g, b = COLOURS[p.hue]
    args.outputs.sprites << { x: p.x - size / 2, y: p.y - size / 2, w: size, h: size, path: :pixel,
                              r: r, g: g, b: b, a: (life * 200).to_i, blendmode_enum: 2 }
  end
  args.outputs.solids << { x: emitter.x - 10, y: emitter.y - 4, w: 20, h: 8, r: 120, g: 120, b: 140 }
  args.outputs.labels << { x: 640, y: 700, text: "Arrows or mouse to move, Space or click to burst",
                           alignment_enum: 1, size_px: 24, r: 200, g: 200, b: 220 }
  args.outputs.labels << { x: 640, y: 665, text: "#{args.state.particles.length} sparks", alignment_enum: 1,
                           size_px: 20, r: 140, g: 140, b: 170 }
end
