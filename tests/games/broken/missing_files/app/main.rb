def tick args
  args.outputs.sprites << { x: 0, y: 0, w: 32, h: 32, path: "sprites/not_there.png" }
  args.outputs.labels << { x: 0, y: 100, text: "hi", font: "fonts/not_there.ttf" }
end
