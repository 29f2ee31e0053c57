# A square that moves with the arrow keys (or WASD) and follows mouse clicks.
def tick args
  args.state.player ||= { x: 620, y: 340, w: 40, h: 40, r: 40, g: 120, b: 220 }
  player = args.state.player
  player.x += args.inputs.left_right * 6
  player.y += args.inputs.up_down * 6
  if (click = args.inputs.click)
    player.x = click.x - player.w / 2
    player.y = click.y - player.h / 2
  end
  args.outputs.background_color = [30, 30, 40]
  args.outputs.solids << player
  args.outputs.labels << { x: 640, y: 690, text: "Arrow keys or WASD to move, click to jump.",
                           alignment_enum: 1, r: 220, g: 220, b: 220 }
  args.outputs.labels << { x: 10, y: 30, text: "tick #{args.state.tick_count}", r: 160, g: 160, b: 160 }
end
