# The engine's namespace. Everything the runtime library defines lives under VEX.
module VEX
end

$top_level = self
