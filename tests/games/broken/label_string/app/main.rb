def tick args
  args.outputs.labels << "hello"
end
