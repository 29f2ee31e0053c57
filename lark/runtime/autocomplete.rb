module VEX
  class Runtime
    # Method-name completion for the console prompt.
    module Autocomplete
      def autocomplete_methods object
        (object.public_methods - Object.public_methods).map(&:to_s).reject { |m| m.start_with? "__" }.sort
      end
    end
  end
end
