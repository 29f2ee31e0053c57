def tick args
  if (args.state.tick_count
end
