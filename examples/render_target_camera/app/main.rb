# Render targets and a camera.
#
# The whole world (2000 x 1200, larger than the screen) is drawn each frame
# into a render target named :world. The screen then shows two sprites of
# it: the part the camera looks at, through `source_x/y/w/h`, and the whole
# of it, shrunk, as a minimap. The camera eases towards the player, who moves
# with the arrow keys or WASD.

WORLD_W = 2000
WORLD_H = 1200
VIEW_W = 1280
VIEW_H = 720

# Trees at fixed spots: a seeded generator gives the same forest every run.
def plant_trees
  rng = Random.new 42
  Array.new(90) do
    { x: rng.rand(WORLD_W - 60), y: rng.rand(WORLD_H - 80), crown: 30 + rng.rand(40) }
  end.sort_by { |t| -t.y } # far (high) trees first, so nearer ones overlap them
end

def tick args
  args.state.trees ||= plant_trees
  player = args.state.player ||= { x: 300, y: 300, w: 40, h: 40 }
  camera = args.state.camera ||= { x: 0.0, y: 0.0 }

  player.x = (player.x + args.inputs.left_right * 8).clamp(0, WORLD_W - player.w)
  player.y = (player.y + args.inputs.up_down * 8).clamp(0, WORLD_H - player.h)

  # The camera's goal centres the player but never shows beyond the world.
  goal_x = (player.x + player.w / 2 - VIEW_W / 2).clamp(0, WORLD_W - VIEW_W)
  goal_y = (player.y + player.h / 2 - VIEW_H / 2).clamp(0, WORLD_H - VIEW_H)
  camera.x += (goal_x - camera.x) * 0.1
  camera.y += (goal_y - camera.y) * 0.1

  draw_world args, player
  # The camera's view of the world, at full size.
  args.outputs.sprites << { x: 0, y: 0, w: VIEW_W, h: VIEW_H, path: :world,
                            source_x: camera.x.round, source_y: camera.y.round, source_w: VIEW_W, source_h: VIEW_H }
  draw_minimap args, camera
end

# Everything in world coordinates, into the :world render target.
def draw_world args, player
  world = args.outputs[:world]
  world.transient! # redrawn every frame: no copy of it needs keeping
  world.w = WORLD_W
  world.h = WORLD_H
  world.background_color = [70, 130, 80]
  # A path of lighter grass, and a checker of meadow tiles.
  (WORLD_W / 200).times do |cx|
    (WORLD_H / 200).times do |cy|
      next unless (cx + cy) % 2 == 0
      world.solids << { x: cx * 200, y: cy * 200, w: 200, h: 200, r: 80, g: 140, b: 88 }
    end
  end
  world.solids << { x: 0, y: 560, w: WORLD_W, h: 80, r: 190, g: 170, b: 120 }
  args.state.trees.each do |t|
    world.solids << { x: t.x + t.crown / 2 - 6, y: t.y, w: 12, h: 24, r: 100, g: 70, b: 40 }         # trunk
    world.solids << { x: t.x, y: t.y + 20, w: t.crown + 12, h: t.crown, r: 40, g: 100, b: 50 }        # crown
    world.solids << { x: t.x + 6, y: t.y + 26, w: t.crown, h: t.crown - 12, r: 50, g: 120, b: 60 }
  end
  world.solids << player.merge(r: 240, g: 90, b: 70)
  world.borders << player.merge(r: 60, g: 20, b: 20)
  world.borders << { x: 0, y: 0, w: WORLD_W, h: WORLD_H, r: 30, g: 40, b: 30 }
end

# The whole world at a tenth of its size, with the camera's rectangle on it.
def draw_minimap args, camera
  scale = 0.1
  map = { x: VIEW_W - WORLD_W * scale - 20, y: VIEW_H - WORLD_H * scale - 20, w: WORLD_W * scale, h: WORLD_H * scale }
  args.outputs.solids << { x: map.x - 4, y: map.y - 4, w: map.w + 8, h: map.h + 8, r: 20, g: 20, b: 30, a: 200 }
  args.outputs.sprites << map.merge(path: :world)
  args.outputs.borders << { x: map.x + camera.x * scale, y: map.y + camera.y * scale,
                            w: VIEW_W * scale, h: VIEW_H * scale, r: 255, g: 255, b: 255 }
  args.outputs.labels << { x: 20, y: 700, text: "Arrow keys or WASD: the camera follows", size_px: 26,
                           r: 255, g: 255, b: 255 }
end
