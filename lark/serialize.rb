module VEX
  # Turns an object into plain data for exports: its instance variables.
  module Serialize
    def serialize
      instance_variables.each_with_object({}) do |ivar, h|
        h[ivar.to_s[1..-1].to_sym] = instance_variable_get(ivar)
      end
    end
  end
end
