module VEX
  # Game state whose attributes are fixed when it is created.
  class StrictEntity
  end
end
