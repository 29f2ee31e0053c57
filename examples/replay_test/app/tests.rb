# Tests of the maze's rules, run headless by the engine's test runner:
#
#   marrowlark examples/replay_test --test app/tests.rb
#
# Every top-level method whose name starts with test_ runs with a fresh
# `args` and an `assert`; the run ends with status 1 if one fails.

def test_a_step_into_an_open_cell_moves args, assert
  start = find_cell "S"
  assert.equal! step(start, 1, 0), [start[0] + 1, start[1]], "right from the start is open"
  assert.equal! step(start, 0, -1), [start[0], start[1] + 1], "down from the start is open"
end

def test_walls_stop_a_step args, assert
  start = find_cell "S"
  assert.equal! step(start, -1, 0), start, "a wall on the left"
  assert.equal! step(start, 0, 1), start, "a wall above"
end

def test_the_flag_is_reached_only_on_its_cell args, assert
  flag = find_cell "F"
  assert.true! reached?(flag)
  assert.false! reached?(find_cell("S"))
end

def test_the_game_moves_the_robot_with_the_keyboard args, assert
  tick args
  start = args.state.robot
  args.inputs.keyboard.key_down.right = true
  tick args
  assert.equal! args.state.robot, [start[0] + 1, start[1]]
  assert.equal! args.state.moves, 1
end
