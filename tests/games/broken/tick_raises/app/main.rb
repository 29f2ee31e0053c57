def tick args
  args.state.speed = 10 / (5 - args.state.tick_count)
end
