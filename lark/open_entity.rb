module VEX
  # Game state that grows attributes as the game assigns them.
  class OpenEntity
  end
end
