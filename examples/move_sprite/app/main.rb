# Moving a sprite with the keyboard or a controller.
#
# The hero is pixel art drawn once into a render target named :hero, which
# any sprite can then use as its `path`. The arrow keys (or WASD, or the
# left stick) move it; it faces the way it walks and bobs while moving.

# One letter per pixel; each letter is a colour, "." is transparent.
HERO = [
  "..kkkk..",
  ".kyyyyk.",
  "kyykykyk",
  "kyyyyyyk",
  ".krrrrk.",
  "kbbbbbbk",
  ".kb..bk.",
  ".kk..kk."
].reverse # rows are listed top down; y grows upwards

COLOURS = {
  "k" => [40, 30, 50],
  "y" => [250, 210, 150],
  "r" => [220, 70, 80],
  "b" => [70, 110, 220]
}

PIXEL = 8    # size of one art pixel in the render target
SPEED = 5    # pixels per frame

# Draws the art into the render target :hero (64x64). A target that is not
# redrawn keeps its picture, so this happens only once.
def draw_hero_art args
  target = args.outputs[:hero]
  target.transient = false
  target.w = HERO.first.length * PIXEL
  target.h = HERO.length * PIXEL
  target.background_color = [0, 0, 0, 0]
  HERO.each_with_index do |row, y|
    row.chars.each_with_index do |letter, x|
      next if letter == "."
      r, g, b = COLOURS[letter]
      target.solids << { x: x * PIXEL, y: y * PIXEL, w: PIXEL, h: PIXEL, r: r, g: g, b: b }
    end
  end
end

def tick args
  draw_hero_art args if args.state.tick_count == 0

  hero = args.state.hero ||= { x: 608, y: 328, facing_left: false, walked: 0 }

  # -1, 0 or 1 on each axis, from arrows, WASD or the left stick.
  dx = args.inputs.left_right
  dy = args.inputs.up_down
  hero.x = (hero.x + dx * SPEED).clamp(0, 1280 - 64)
  hero.y = (hero.y + dy * SPEED).clamp(0, 720 - 64)
  hero.facing_left = dx < 0 if dx != 0
  hero.walked += 1 if dx != 0 || dy != 0

  # A soft floor and the hero's shadow.
  args.outputs.background_color = [120, 180, 120]
  args.outputs.solids << { x: hero.x + 8, y: hero.y - 6, w: 48, h: 10, r: 60, g: 110, b: 60, a: 160 }

  bob = (hero.walked / 6) % 2 * 4 # a little hop every few steps
  args.outputs.sprites << { x: hero.x, y: hero.y + bob, w: 64, h: 64, path: :hero,
                            flip_horizontally: hero.facing_left }

  args.outputs.labels << { x: 640, y: 690, text: "Arrow keys, WASD or a stick to walk",
                           alignment_enum: 1, size_px: 28, r: 30, g: 50, b: 30 }
  args.outputs.labels << { x: 640, y: 650, text: "x #{hero.x}  y #{hero.y}",
                           alignment_enum: 1, size_px: 22, r: 30, g: 50, b: 30 }
end
