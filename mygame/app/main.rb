# Ember Drift: steer a little lantern ship through the night, gather embers,
# dodge the tumbling rocks. Everything the game shows and plays is made here at
# start: the sprites are drawn into render targets and pixel arrays, the sound
# effects and the music are synthesised into sample arrays.
#
# Keyboard: arrows or WASD steer, Enter or Space starts, P or Escape pauses.
# Mouse: hold the left button and the ship flies towards the pointer; click to start.
# Controller: left stick or d-pad steers, A or Start starts, Start pauses.
# The console (backtick) is there as in every game: try `$state.score = 99`.

require "app/sprites.rb"
require "app/sounds.rb"
require "app/save.rb"

SCREEN_W = 1280
SCREEN_H = 720
LIVES = 3

def tick args
  prepare args
  case args.state.scene
  when :title then tick_title args
  when :play then tick_play args
  when :over then tick_over args
  end
  render args
end

def prepare args
  state = args.state
  state.scene ||= :title
  state.seed ||= 20_260_214
  state.high_score ||= Save.load_high_score
  state.games_played ||= Save.load_games_played
  state.stars ||= Sprites.star_positions(160)
  # Sprites are drawn again after a reset of the game, which also forgets textures.
  Sprites.build args unless state.sprites_ready
  state.sprites_ready = true
  Sounds.build_step args
end

# --- input -----------------------------------------------------------------

def start_pressed? args
  k = args.inputs.keyboard.key_down
  c = args.inputs.controller_one.key_down
  k.enter || k.space || c.a || c.start || args.inputs.mouse.click
end

def pause_pressed? args
  k = args.inputs.keyboard.key_down
  k.p || k.escape || args.inputs.controller_one.key_down.start
end

# The direction the player asks for, as a vector of length 0 to 1.
def steering args, ship
  inputs = args.inputs
  pad = inputs.controller_one
  x = pad.left_analog_x_perc.to_f
  y = pad.left_analog_y_perc.to_f
  if x == 0 && y == 0
    x = inputs.left_right.to_f
    y = inputs.up_down.to_f
  end
  if x == 0 && y == 0 && inputs.mouse.held
    dx = inputs.mouse.x - ship[:x]
    dy = inputs.mouse.y - ship[:y]
    distance = Math.sqrt(dx * dx + dy * dy)
    if distance > 8
      x = dx / distance
      y = dy / distance
    end
  end
  length = Math.sqrt(x * x + y * y)
  if length > 1
    x /= length
    y /= length
  end
  [x, y]
end

# --- scenes ------------------------------------------------------------------

def tick_title args
  return unless start_pressed? args
  start_game args
  Sounds.play args, :start
end

def start_game args
  state = args.state
  state.scene = :play
  state.paused = false
  state.score = 0
  state.new_best = false
  state.lives = LIVES
  state.play_ticks = 0
  state.invulnerable_until = 0
  state.ship = { x: SCREEN_W / 2, y: SCREEN_H / 2, vx: 0.0, vy: 0.0, angle: 90.0 }
  state.rocks = []
  state.embers = []
  state.sparks = []
  state.next_rock_at = 30
  3.times { spawn_ember args }
end

def tick_play args
  state = args.state
  if pause_pressed? args
    state.paused = !state.paused
    Sounds.play args, :pause
  end
  return if state.paused

  state.play_ticks += 1
  move_ship args
  spawn_rocks args
  move_rocks args
  collect_embers args
  check_crashes args
  move_sparks args
end

def tick_over args
  state = args.state
  state.over_ticks += 1
  move_sparks args
  return unless state.over_ticks > 45 && start_pressed?(args)
  start_game args
  Sounds.play args, :start
end

def move_ship args
  ship = args.state.ship
  x, y = steering args, ship
  ship[:vx] = ship[:vx] * 0.9 + x * 1.2
  ship[:vy] = ship[:vy] * 0.9 + y * 1.2
  ship[:x] = (ship[:x] + ship[:vx]).clamp(24, SCREEN_W - 24)
  ship[:y] = (ship[:y] + ship[:vy]).clamp(24, SCREEN_H - 60)
  speed = Math.sqrt(ship[:vx] * ship[:vx] + ship[:vy] * ship[:vy])
  ship[:angle] = Math.atan2(ship[:vy], ship[:vx]) * (180.0 / Math::PI) if speed > 0.6
  return unless speed > 2 && args.state.play_ticks % 3 == 0
  trail_angle = ship[:angle] + 180 + random(args, -20, 20)
  add_spark args, ship[:x], ship[:y], trail_angle, 1.5, [255, 170, 80]
end

def spawn_rocks args
  state = args.state
  return if state.play_ticks < state.next_rock_at
  # Rocks come more often as the game goes on.
  gap = (55 - state.play_ticks / 40).clamp(15, 55)
  state.next_rock_at = state.play_ticks + gap
  side = random(args, 0, 4).to_i
  size = random(args, 40, 96)
  speed = random(args, 2.0, 3.5) + state.play_ticks / 1500.0
  x, y = case side
         when 0 then [-size, random(args, 0, SCREEN_H)]
         when 1 then [SCREEN_W + size, random(args, 0, SCREEN_H)]
         when 2 then [random(args, 0, SCREEN_W), -size]
         else [random(args, 0, SCREEN_W), SCREEN_H + size]
         end
  # Most rocks come at the ship; the others cross the middle of the sky.
  ship = state.ship
  near = random(args, 0, 1) < 0.7
  aim_x = near ? ship[:x] + random(args, -60, 60) : random(args, SCREEN_W * 0.25, SCREEN_W * 0.75)
  aim_y = near ? ship[:y] + random(args, -60, 60) : random(args, SCREEN_H * 0.25, SCREEN_H * 0.75)
  heading = Math.atan2(aim_y - y, aim_x - x)
  state.rocks << { x: x, y: y, size: size, vx: Math.cos(heading) * speed, vy: Math.sin(heading) * speed,
                   angle: random(args, 0, 360), spin: random(args, -3, 3) }
end

def move_rocks args
  args.state.rocks.each do |rock|
    rock[:x] += rock[:vx]
    rock[:y] += rock[:vy]
    rock[:angle] += rock[:spin]
  end
  args.state.rocks.reject! do |rock|
    rock[:x] < -200 || rock[:x] > SCREEN_W + 200 || rock[:y] < -200 || rock[:y] > SCREEN_H + 200
  end
end

def spawn_ember args
  args.state.embers << { x: random(args, 80, SCREEN_W - 80), y: random(args, 80, SCREEN_H - 140),
                         born: args.state.play_ticks }
end

def collect_embers args
  state = args.state
  ship = state.ship
  state.embers.reject! do |ember|
    dx = ember[:x] - ship[:x]
    dy = ember[:y] - ship[:y]
    next false if dx * dx + dy * dy > 40 * 40
    state.score += 1
    keep_best args if state.score > state.high_score
    8.times { |i| add_spark args, ember[:x], ember[:y], i * 45, 3, [255, 220, 120] }
    Sounds.play args, :pickup
    true
  end
  spawn_ember args while state.embers.length < 3
end

def check_crashes args
  state = args.state
  return if state.play_ticks < state.invulnerable_until
  ship = state.ship
  hit = state.rocks.find do |rock|
    dx = rock[:x] - ship[:x]
    dy = rock[:y] - ship[:y]
    reach = rock[:size] * 0.4 + 14
    dx * dx + dy * dy < reach * reach
  end
  return unless hit
  state.lives -= 1
  state.invulnerable_until = state.play_ticks + 90
  16.times { |i| add_spark args, ship[:x], ship[:y], i * 22.5, 4, [140, 200, 255] }
  Sounds.play args, :crash
  game_over args if state.lives <= 0
end

# A new best is saved at once, so closing the game mid-flight keeps it.
def keep_best args
  state = args.state
  state.high_score = state.score
  state.new_best = true
  Save.store state.high_score, state.games_played
end

def game_over args
  state = args.state
  state.scene = :over
  state.over_ticks = 0
  state.games_played += 1
  if state.score > state.high_score
    state.high_score = state.score
    state.new_best = true
  end
  Save.store state.high_score, state.games_played
end

def add_spark args, x, y, angle, speed, color
  radians = angle * (Math::PI / 180.0)
  args.state.sparks << { x: x, y: y, vx: Math.cos(radians) * speed, vy: Math.sin(radians) * speed,
                         life: 30, r: color[0], g: color[1], b: color[2] }
end

def move_sparks args
  args.state.sparks.each do |spark|
    spark[:x] += spark[:vx]
    spark[:y] += spark[:vy]
    spark[:vx] *= 0.94
    spark[:vy] *= 0.94
    spark[:life] -= 1
  end
  args.state.sparks.reject! { |spark| spark[:life] <= 0 }
end

# A repeatable random number in [low, high): the same game plays out the same
# way from the same seed, so a recorded run replays exactly.
def random args, low, high
  state = args.state
  state.seed = (state.seed * 1_103_515_245 + 12_345) % 2_147_483_648
  low + (high - low) * (state.seed / 2_147_483_648.0)
end

# --- drawing -----------------------------------------------------------------

def render args
  state = args.state
  out = args.outputs
  out.background_color = [8, 10, 24]
  out.sprites << { x: 0, y: 0, w: SCREEN_W, h: SCREEN_H, path: :sky }
  draw_twinkling_stars args
  case state.scene
  when :title then render_title args
  when :play then render_play args
  when :over then render_play(args) || render_over(args)
  end
end

def draw_twinkling_stars args
  t = Kernel.tick_count
  args.state.stars.each_with_index do |star, i|
    glow = 120 + (Math.sin(t / 20.0 + i) * 100).to_i.clamp(-100, 100) + 35
    args.outputs.sprites << { x: star[0] - 3, y: star[1] - 3, w: 6, h: 6, path: :ember, a: glow,
                              r: 200, g: 220, b: 255 }
  end
end

def render_title args
  out = args.outputs
  t = Kernel.tick_count
  bob = Math.sin(t / 30.0) * 10
  out.sprites << { x: SCREEN_W / 2 - 64, y: 330 + bob, w: 128, h: 128, path: :ship, angle: Math.sin(t / 45.0) * 12 }
  5.times do |i|
    angle = t * 1.5 + i * 72
    radians = angle * (Math::PI / 180.0)
    out.sprites << { x: SCREEN_W / 2 - 24 + Math.cos(radians) * 150, y: 400 + bob + Math.sin(radians) * 90,
                     w: 48, h: 48, path: :ember }
  end
  out.labels << { x: SCREEN_W / 2, y: 620, text: "EMBER DRIFT", size_px: 84, alignment_enum: 1,
                  r: 255, g: 210, b: 120 }
  out.labels << { x: SCREEN_W / 2, y: 530, text: "gather the embers, dodge the rocks", size_px: 26,
                  alignment_enum: 1, r: 190, g: 200, b: 230 }
  blink = (t / 30) % 2 == 0 ? 255 : 140
  out.labels << { x: SCREEN_W / 2, y: 280, text: "Press Enter, click, or press A to start", size_px: 30,
                  alignment_enum: 1, r: 255, g: 255, b: 255, a: blink }
  out.labels << { x: SCREEN_W / 2, y: 200,
                  text: "Steer: arrows / WASD / left stick / hold the mouse     Pause: P / Esc / Start",
                  size_px: 20, alignment_enum: 1, r: 150, g: 160, b: 190 }
  out.labels << { x: SCREEN_W / 2, y: 120, text: "Best #{args.state.high_score}", size_px: 28,
                  alignment_enum: 1, r: 255, g: 220, b: 150 }
  out.labels << { x: SCREEN_W - 16, y: 30, text: "Console: the key left of 1", size_px: 16, alignment_enum: 2,
                  r: 110, g: 120, b: 150 }
end

def render_play args
  state = args.state
  out = args.outputs
  t = state.play_ticks
  state.embers.each do |ember|
    pulse = 56 + Math.sin((t - ember[:born]) / 8.0) * 8
    out.sprites << { x: ember[:x] - pulse / 2, y: ember[:y] - pulse / 2, w: pulse, h: pulse, path: :ember,
                     blendmode_enum: 2 }
  end
  state.rocks.each do |rock|
    out.sprites << { x: rock[:x] - rock[:size] / 2, y: rock[:y] - rock[:size] / 2, w: rock[:size], h: rock[:size],
                     path: :rock, angle: rock[:angle] }
  end
  state.sparks.each do |spark|
    size = 4 + spark[:life] / 3
    out.sprites << { x: spark[:x] - size / 2, y: spark[:y] - size / 2, w: size, h: size, path: :ember,
                     r: spark[:r], g: spark[:g], b: spark[:b], a: spark[:life] * 8,
                     blendmode_enum: 2 }
  end
  ship = state.ship
  blinking = t < state.invulnerable_until && (t / 6) % 2 == 1
  unless blinking || state.scene == :over
    out.sprites << { x: ship[:x] - 32, y: ship[:y] - 32, w: 64, h: 64, path: :ship, angle: ship[:angle] - 90 }
  end
  shade out, 0, SCREEN_H - 48, SCREEN_W, 48, 120
  out.labels << { x: 20, y: SCREEN_H - 12, text: "Score #{state.score}", size_px: 28, r: 255, g: 220, b: 140 }
  out.labels << { x: SCREEN_W / 2, y: SCREEN_H - 12, text: "Best #{state.high_score}", size_px: 28,
                  alignment_enum: 1, r: 200, g: 200, b: 220 }
  state.lives.times do |i|
    # Over the band, so with the primitives too.
    out.primitives << { x: SCREEN_W - 50 - i * 40, y: SCREEN_H - 42, w: 32, h: 32, path: :ship,
                        primitive_marker: :sprite }
  end
  return nil unless state.paused
  shade out, 0, 0, SCREEN_W, SCREEN_H - 48, 150
  out.labels << { x: SCREEN_W / 2, y: 400, text: "PAUSED", size_px: 72, alignment_enum: 1, r: 255, g: 255, b: 255 }
  out.labels << { x: SCREEN_W / 2, y: 320, text: "P, Esc or Start to resume", size_px: 26, alignment_enum: 1,
                  r: 190, g: 200, b: 230 }
  nil
end

# A dark veil over the sprites: solids are drawn before sprites, so it goes
# with the primitives, which are drawn after them (and before the labels).
def shade out, x, y, w, h, alpha
  out.primitives << { x: x, y: y, w: w, h: h, r: 0, g: 0, b: 16, a: alpha, primitive_marker: :solid }
end

def render_over args
  state = args.state
  out = args.outputs
  shade out, 0, 0, SCREEN_W, SCREEN_H - 48, 140
  out.labels << { x: SCREEN_W / 2, y: 440, text: "THE LANTERN IS OUT", size_px: 64, alignment_enum: 1,
                  r: 255, g: 190, b: 120 }
  best = state.new_best ? "A new best: #{state.score}!" : "Score #{state.score}   Best #{state.high_score}"
  out.labels << { x: SCREEN_W / 2, y: 360, text: best, size_px: 32, alignment_enum: 1, r: 255, g: 255, b: 255 }
  return unless state.over_ticks > 45
  out.labels << { x: SCREEN_W / 2, y: 280, text: "Enter, click or A to fly again", size_px: 26,
                  alignment_enum: 1, r: 190, g: 200, b: 230 }
end
