def tik args
  args.outputs.labels << { x: 10, y: 10, text: "never" }
end
