# Saving and loading progress.
#
# `$vex.serialize_state file, value` writes a Hash (or the whole of
# args.state) as text; `$vex.deserialize_state file` reads it back, parsing
# the literals without running the file as code, and answers nil when there
# is no file. During development files go to the game's folder; in a
# production build, to the player's data folder.
#
# C collects a coin, S saves, L loads the last save, R starts over.

SAVE_FILE = "saves/progress.txt"

def tick args
  if args.state.tick_count == 0
    # Start from the last save, if there is one.
    load_progress args, "Welcome back!", "No save yet: collect some coins."
  end
  args.state.coins ||= 0
  keyboard = args.inputs.keyboard

  if keyboard.key_down.c
    args.state.coins += 1
    args.state.collected_at = args.state.tick_count
  end
  if keyboard.key_down.s
    $vex.serialize_state SAVE_FILE, { coins: args.state.coins, saved_at_tick: args.state.tick_count }
    say args, "Saved #{args.state.coins} coin(s) to #{SAVE_FILE}."
  end
  load_progress args, "Loaded the last save.", "There is nothing to load yet." if keyboard.key_down.l
  if keyboard.key_down.r
    args.state.coins = 0
    say args, "Started over (the save file is kept)."
  end

  render args
end

def load_progress args, found, missing
  saved = $vex.deserialize_state SAVE_FILE
  if saved
    args.state.coins = saved[:coins] || 0
    say args, found
  else
    say args, missing
  end
end

def say args, text
  args.state.message = text
end

def render args
  args.outputs.background_color = [34, 30, 46]
  args.outputs.labels << { x: 640, y: 680, text: "C collect   S save   L load   R start over", size_px: 30,
                           alignment_enum: 1, r: 230, g: 225, b: 240 }

  # The coins in a row; the newest one pops in.
  pop = args.state.collected_at ? [12 - (args.state.tick_count - args.state.collected_at), 0].max : 0
  args.state.coins.times do |i|
    size = 64 + (i == args.state.coins - 1 ? pop : 0)
    x = 640 - args.state.coins * 40 + i * 80 + 8 - (size - 64) / 2
    y = 340 - (size - 64) / 2
    args.outputs.sprites << { x: x, y: y, w: size, h: size, path: :pixel, r: 240, g: 190, b: 50 }
    args.outputs.borders << { x: x, y: y, w: size, h: size, r: 150, g: 100, b: 20 }
    args.outputs.labels << { x: x + size / 2, y: y + size / 2, text: "$", size_px: 36, alignment_enum: 1,
                             anchor_y: 0.5, r: 150, g: 100, b: 20 }
  end
  args.outputs.labels << { x: 640, y: 280, text: "#{args.state.coins} coin(s)", size_px: 40, alignment_enum: 1,
                           r: 250, g: 220, b: 120 }
  args.outputs.labels << { x: 640, y: 200, text: args.state.message.to_s, size_px: 24, alignment_enum: 1,
                           r: 170, g: 200, b: 250 }
end
