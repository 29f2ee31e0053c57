module VEX
  class Runtime
    # The names the console prompt completes after "object." (and the
    # development server's editor suggestions).
    module Autocomplete
      ARGS_COMPLETIONS = ["inputs", "outputs", "vex", "state", "geometry", "audio", "grid", "layout", "fn"]

      def autocomplete_methods object
        case object
        when VEX::Args
          ARGS_COMPLETIONS.dup
        when VEX::Runtime
          deprecated = VEX::Runtime::Deprecated.instance_methods.map(&:to_s)
          (object.public_methods - Object.public_methods).map(&:to_s)
                                                        .reject { |m| m.start_with?("__") || deprecated.include?(m) }.sort
        when VEX::OpenEntity
          __entity_paths__(object, "").sort
        else
          (object.public_methods - Object.public_methods).map(&:to_s).reject { |m| m.start_with? "__" }.sort
        end
      end

      private

      # Dotted paths of an entity's attributes, nested entities included.
      def __entity_paths__ entity, prefix, depth = 0
        paths = []
        entity.as_hash.each do |key, value|
          next if VEX::StrictEntity::RESERVED.include?(key) || key == :entity_keys_by_ref
          path = "#{prefix}#{key}"
          paths << path
          paths.concat __entity_paths__(value, "#{path}.", depth + 1) if value.is_a?(VEX::OpenEntity) && depth < 8
        end
        paths
      end
    end
  end
end
