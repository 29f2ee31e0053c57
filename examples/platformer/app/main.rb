# A platformer: gravity, jumping and collision with platforms.
#
# Left and right (or A and D) run, Space or Up jumps. The player moves one
# axis at a time and is pushed out of any platform it ends up inside, which
# is all the collision a tile-free platformer needs.

GRAVITY    = -0.8
JUMP_SPEED = 16
RUN_SPEED  = 6

PLATFORMS = [
  { x: 0,    y: 0,   w: 1280, h: 64 },  # the ground
  { x: 200,  y: 160, w: 220,  h: 24 },
  { x: 520,  y: 260, w: 200,  h: 24 },
  { x: 820,  y: 370, w: 220,  h: 24 },
  { x: 1000, y: 140, w: 160,  h: 24 },
  { x: 360,  y: 440, w: 160,  h: 24 }
]

def new_player
  { x: 80, y: 64, w: 36, h: 48, dx: 0, dy: 0, on_ground: true }
end

def tick args
  player = args.state.player ||= new_player

  # Running: horizontal speed straight from the input.
  player.dx = args.inputs.left_right * RUN_SPEED
  jump = args.inputs.keyboard.key_down.space || args.inputs.keyboard.key_down.up ||
         args.inputs.controller_one.key_down.a
  if jump && player.on_ground
    player.dy = JUMP_SPEED
    player.on_ground = false
  end
  player.dy += GRAVITY

  move_x player
  move_y player
  player.x = player.x.clamp(0, 1280 - player.w)
  args.state.player = new_player if player.y < -200 # fell off: start again

  render args, player
end

# Horizontal move, then out of whatever wall was hit.
def move_x player
  player.x += player.dx
  PLATFORMS.each do |p|
    next unless player.intersect_rect? p
    player.x = player.dx > 0 ? p.x - player.w : p.x + p.w
  end
end

# Vertical move: landing on a platform stops the fall, a ceiling stops the jump.
def move_y player
  player.y += player.dy
  player.on_ground = false
  PLATFORMS.each do |p|
    next unless player.intersect_rect? p
    if player.dy <= 0
      player.y = p.y + p.h
      player.on_ground = true
    else
      player.y = p.y - player.h
    end
    player.dy = 0
  end
end

def render args, player
  args.outputs.background_color = [40, 44, 70]
  # A sky that darkens upwards, in bands.
  6.times do |i|
    args.outputs.solids << { x: 0, y: 120 * i, w: 1280, h: 120, r: 60 + i * 8, g: 70 + i * 6, b: 120 - i * 6 }
  end
  PLATFORMS.each do |p|
    args.outputs.solids << p.merge(r: 110, g: 80, b: 60)
    args.outputs.solids << { x: p.x, y: p.y + p.h - 6, w: p.w, h: 6, r: 90, g: 190, b: 90 } # grass
  end
  # The player, squashed a little on the ground.
  squash = player.on_ground ? 4 : 0
  args.outputs.solids << { x: player.x - squash / 2, y: player.y, w: player.w + squash, h: player.h - squash,
                           r: 240, g: 200, b: 80 }
  args.outputs.solids << { x: player.x + (player.dx < 0 ? 6 : 22), y: player.y + 30 - squash, w: 8, h: 8,
                           r: 30, g: 30, b: 40 } # an eye, looking the way it runs
  args.outputs.labels << { x: 20, y: 700, text: "Left/Right to run, Space to jump", size_px: 24,
                           r: 230, g: 230, b: 240 }
end
