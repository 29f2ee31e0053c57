module VEX
end
