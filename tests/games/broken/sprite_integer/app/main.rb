def tick args
  args.outputs.solids << { x: 0, y: 0, w: 10, h: 10 }
  args.outputs.sprites << 42
end
