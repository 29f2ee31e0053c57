# A game checked by tests and by a replay.
#
# The robot walks a small maze one cell per key press (arrow keys or WASD)
# until it reaches the flag. The rules live in plain methods (`step`,
# `reached?`) that take and return values, so app/tests.rb can test them
# without a screen:
#
#   marrowlark examples/replay_test --test app/tests.rb
#
# and replays/walk.txt is a recorded walk to the flag that can be played
# back (or checked headless, ending with the replay) with:
#
#   marrowlark examples/replay_test --replay replays/walk.txt --fast

CELL = 64

# "#" wall, "S" start, "F" flag; the first row is the top one.
MAZE = [
  "##########",
  "#S...#...#",
  "#.##.#.#.#",
  "#.#..#.#.#",
  "#.#.##.#.#",
  "#...#..#F#",
  "##.....###",
  "##########"
]

# The cell of the first letter `letter` in the maze, as [column, row].
def find_cell letter
  MAZE.each_with_index do |line, row|
    col = line.index letter
    return [col, row] if col
  end
  nil
end

def wall? col, row
  MAZE[row].nil? || MAZE[row][col].nil? || MAZE[row][col] == "#"
end

# Where a move by (dx, dy) from `cell` ends: the same cell when a wall is in
# the way. dy is +1 for up, as on screen.
def step cell, dx, dy
  col = cell[0] + dx
  row = cell[1] - dy
  wall?(col, row) ? cell : [col, row]
end

def reached? cell
  cell == find_cell("F")
end

def tick args
  args.state.robot ||= find_cell("S")
  args.state.moves ||= 0
  keyboard = args.inputs.keyboard
  dx = (keyboard.key_down.right || keyboard.key_down.d ? 1 : 0) - (keyboard.key_down.left || keyboard.key_down.a ? 1 : 0)
  dy = (keyboard.key_down.up || keyboard.key_down.w ? 1 : 0) - (keyboard.key_down.down || keyboard.key_down.s ? 1 : 0)
  if (dx != 0 || dy != 0) && !reached?(args.state.robot)
    moved = step args.state.robot, dx, dy
    args.state.moves += 1 if moved != args.state.robot
    args.state.robot = moved
  end
  render args
end

def cell_rect col, row
  left = 640 - MAZE.first.length * CELL / 2
  top = 360 + MAZE.length * CELL / 2
  { x: left + col * CELL, y: top - (row + 1) * CELL, w: CELL, h: CELL }
end

def render args
  args.outputs.background_color = [28, 32, 40]
  MAZE.each_with_index do |line, row|
    line.chars.each_with_index do |letter, col|
      rect = cell_rect col, row
      if letter == "#"
        args.outputs.solids << rect.merge(r: 70, g: 80, b: 110)
        args.outputs.borders << rect.merge(r: 50, g: 56, b: 80)
      else
        args.outputs.solids << rect.merge(r: 44, g: 48, b: 60)
      end
    end
  end
  # The robot, then the flag over it: once there, the robot holds it up.
  robot = cell_rect(*args.state.robot)
  args.outputs.solids << { x: robot.x + 12, y: robot.y + 12, w: 40, h: 40, r: 240, g: 160, b: 60 }
  args.outputs.solids << { x: robot.x + 20, y: robot.y + 34, w: 8, h: 8, r: 30, g: 30, b: 40 }
  args.outputs.solids << { x: robot.x + 36, y: robot.y + 34, w: 8, h: 8, r: 30, g: 30, b: 40 }
  flag = cell_rect(*find_cell("F"))
  args.outputs.solids << { x: flag.x + 18, y: flag.y + 10, w: 6, h: 44, r: 220, g: 220, b: 220 }
  args.outputs.solids << { x: flag.x + 24, y: flag.y + 34, w: 24, h: 18, r: 90, g: 220, b: 120 }

  text = reached?(args.state.robot) ? "The flag, in #{args.state.moves} moves!" : "Walk to the flag (moves: #{args.state.moves})"
  args.outputs.labels << { x: 640, y: 705, text: text, size_px: 30, alignment_enum: 1, r: 230, g: 230, b: 240 }
end
