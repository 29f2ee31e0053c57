# Text and layout: labels, alignment, measuring text to wrap it, and the
# layout grid (args.layout), which divides the screen into 24 columns and
# 12 rows so that panels line up without hand-counted pixels.
#
# Up and Down move through the menu, Enter picks an entry.

MENU = ["New game", "Continue", "Options", "Credits"]

STORY = "The layout grid places these panels: each is a rectangle of whole cells, " \
        "given by its row and column and a size in cells. The paragraph you are " \
        "reading is wrapped by measuring words with calcstringbox until a line is full."

def tick args
  args.state.selected ||= 0
  keyboard = args.inputs.keyboard
  args.state.selected = (args.state.selected + 1) % MENU.length if keyboard.key_down.down
  args.state.selected = (args.state.selected - 1) % MENU.length if keyboard.key_down.up
  args.state.chosen = MENU[args.state.selected] if keyboard.key_down.enter

  args.outputs.background_color = [24, 26, 36]
  title args
  paragraph args, args.layout.rect(row: 1, col: 1, w: 13, h: 6)
  menu args, args.layout.rect(row: 1, col: 15, w: 8, h: 6)
  alignments args, args.layout.rect(row: 7, col: 1, w: 22, h: 3)
end

def title args
  args.outputs.labels << { x: 640, y: 690, text: "Text and Layout", size_px: 48, alignment_enum: 1,
                           r: 250, g: 230, b: 170 }
end

# A rounded-looking card: a border over a slightly lighter solid.
def panel args, rect, heading
  args.outputs.solids << rect.merge(r: 40, g: 44, b: 60)
  args.outputs.borders << rect.merge(r: 90, g: 100, b: 140)
  args.outputs.labels << { x: rect.x + 16, y: rect.y + rect.h - 14, text: heading, size_px: 26,
                           r: 170, g: 190, b: 255 }
end

# Splits text into lines no wider than `width` pixels at the given size
# (size_enum 0 is the default label size, each step up is a little larger).
def wrap text, width, size_enum
  lines = [""]
  text.split(" ").each do |word|
    candidate = lines.last.empty? ? word : "#{lines.last} #{word}"
    w, _h = $vex.calcstringbox candidate, size_enum
    if w > width && !lines.last.empty?
      lines << word
    else
      lines[-1] = candidate
    end
  end
  lines
end

def paragraph args, rect
  panel args, rect, "Wrapping"
  wrap(STORY, rect.w - 32, 1).each_with_index do |line, i|
    args.outputs.labels << { x: rect.x + 16, y: rect.y + rect.h - 60 - i * 32, text: line, size_enum: 1,
                             r: 220, g: 220, b: 225 }
  end
end

def menu args, rect
  panel args, rect, "Menu"
  MENU.each_with_index do |entry, i|
    row = { x: rect.x + 16, y: rect.y + rect.h - 110 - i * 56, w: rect.w - 32, h: 44 }
    selected = i == args.state.selected
    args.outputs.solids << row.merge(r: 250, g: 200, b: 90) if selected
    # anchor_y 0.5 centres the text vertically on the row's middle.
    args.outputs.labels << { x: row.x + 16, y: row.y + row.h / 2, text: entry, size_px: 26, anchor_y: 0.5,
                             r: selected ? 30 : 220, g: selected ? 30 : 220, b: selected ? 40 : 230 }
  end
  if args.state.chosen
    args.outputs.labels << { x: rect.x + rect.w / 2, y: rect.y + 34, text: "You chose: #{args.state.chosen}",
                             size_px: 22, alignment_enum: 1, r: 140, g: 230, b: 150 }
  end
end

# The three alignments, each anchored on the same vertical guide line.
def alignments args, rect
  panel args, rect, "Alignment"
  guide_x = rect.x + rect.w / 2
  args.outputs.lines << { x: guide_x, y: rect.y + 10, x2: guide_x, y2: rect.y + rect.h - 10, r: 250, g: 120, b: 120 }
  [["left aligned: starts at the line", 0], ["centred on the line", 1],
   ["right aligned: ends at the line", 2]].each_with_index do |(text, alignment), i|
    args.outputs.labels << { x: guide_x, y: rect.y + rect.h - 56 - i * 34, text: text, alignment_enum: alignment,
                             size_px: 22, r: 230, g: 230, b: 230 }
  end
end
