# Sound made by the game itself: no sound files at all.
#
# An entry of args.audio plays while it is there. Its `input` is usually a
# file ("sounds/coin.ogg"), but it can also be [channels, sample_rate,
# samples] with the samples (floats from -1 to 1) computed in Ruby. Keys A,
# S, D, F and G play five notes of a little keyboard; each note is a plucked
# tone that fades out, and the screen shows the wave of the last one.

RATE = 22_050          # samples per second
NOTE_SECONDS = 0.6

KEYS = [
  { key: :a, name: "C", hz: 261.63 },
  { key: :s, name: "D", hz: 293.66 },
  { key: :d, name: "E", hz: 329.63 },
  { key: :f, name: "G", hz: 392.00 },
  { key: :g, name: "A", hz: 440.00 }
]

# A plucked note: a sine with a little of its octave, fading out quickly.
# Computed once per note and kept (constants are not part of the game state).
def note_samples hz
  (@note_cache ||= {})[hz] ||= begin
    count = (RATE * NOTE_SECONDS).to_i
    Array.new(count) do |i|
      t = i.to_f / RATE
      fade = Math.exp(-5.0 * t)
      fade * (0.7 * Math.sin(2 * Math::PI * hz * t) + 0.3 * Math.sin(4 * Math::PI * hz * t)) * 0.5
    end
  end
end

def tick args
  args.state.last_note ||= nil
  args.state.played ||= 0

  KEYS.each_with_index do |k, i|
    next unless args.inputs.keyboard.key_down.send(k[:key])
    # A new name for each press lets quick presses overlap.
    args.audio[:"note_#{args.state.played}"] = { input: [1, RATE, note_samples(k.hz)], gain: 0.8 }
    args.state.played += 1
    args.state.last_note = i
    args.state.pressed_at = args.state.tick_count
  end

  render args
end

def render args
  args.outputs.background_color = [20, 24, 30]
  args.outputs.labels << { x: 640, y: 690, text: "Press A S D F G to play", size_px: 32, alignment_enum: 1,
                           r: 230, g: 230, b: 240 }
  # (How many are still playing depends on the sound device's clock, so the
  # screen shows what the game itself knows.)
  args.outputs.labels << { x: 640, y: 645, text: "notes played: #{args.state.played}", size_px: 22,
                           alignment_enum: 1, r: 150, g: 160, b: 180 }

  # The keyboard; the last key played glows while its note lasts.
  age = args.state.pressed_at ? args.state.tick_count - args.state.pressed_at : 999
  KEYS.each_with_index do |k, i|
    key = { x: 340 + i * 124, y: 80, w: 112, h: 220 }
    glow = i == args.state.last_note ? [255 - age * 4, 0].max : 0
    args.outputs.solids << key.merge(r: 235, g: 235 - glow / 3, b: 225 - glow / 2)
    args.outputs.borders << key.merge(r: 60, g: 60, b: 70)
    args.outputs.labels << { x: key.x + 56, y: key.y + 80, text: k.name, size_px: 34,
                             alignment_enum: 1, r: 60, g: 60, b: 70 }
    args.outputs.labels << { x: key.x + 56, y: key.y + 36, text: "key #{k[:key].to_s.upcase}", size_px: 20,
                             alignment_enum: 1, r: 130, g: 130, b: 140 }
  end

  draw_wave args
end

# The first 25 ms of the last note, as a line graph.
def draw_wave args
  return unless args.state.last_note
  samples = note_samples KEYS[args.state.last_note].hz
  shown = 550
  step = 2
  base_y = 460
  ((shown - step) / step).times do |n|
    i = n * step
    args.outputs.lines << { x: 365 + i, y: base_y + samples[i] * 200, x2: 365 + i + step,
                            y2: base_y + samples[i + step] * 200, r: 120, g: 220, b: 255 }
  end
end
