def tick args
  args.outputs.solids << { x: 10, y: 10, w: "40", h: 40 }
  args.outputs.labels << { x: "a", y: 100, text: "at zero" }
end
