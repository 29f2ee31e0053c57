module VEX
  # Entity ids and the registry of strict entity classes.
  class Entity
    # Kept across a reload of this file: ids must stay unique.
    @id ||= 0
    @strict_entities ||= {}

    class << self
      attr_reader :strict_entities

      def id!
        @id += 1
      end

      def __reset_id__!
        @id = 0
      end

      def new_entity type, init_hash = nil, &block
        entity = VEX::OpenEntity.new type
        hash = entity.as_hash
        hash[:entity_type] = type
        hash[:created_at] = Kernel.tick_count
        hash[:global_created_at] = Kernel.global_tick_count
        init_hash.each { |k, v| hash[k] = v } if init_hash
        block.call entity if block
        entity
      end

      # The first entity of a type decides its attributes: the keys of the
      # initial Hash and whatever the block assigns on a trial open entity.
      def new_entity_strict type, init_hash = {}, &block
        init_hash ||= {}
        klass = @strict_entities[type]
        unless klass
          trial = VEX::OpenEntity.new type
          block.call trial if block
          names = init_hash.keys + trial.as_hash.keys
          names -= VEX::StrictEntity::RESERVED
          klass = VEX::StrictEntity.define_type type, names.uniq
          @strict_entities[type] = klass
        end
        entity = klass.new type, init_hash
        block.call entity if block
        entity
      end

      def parse_serialization_data value
        if value.is_a? Hash
          if value[:entity_id] && value[:entity_strict]
            names = value.keys - VEX::StrictEntity::RESERVED
            entity = new_entity_strict value[:entity_name], value.select { |k, _| names.include? k }
            entity.instance_variable_set :@entity_id, value[:entity_id]
            entity
          elsif value[:entity_id]
            entity = VEX::OpenEntity.new value[:entity_name]
            value.each { |k, v| entity.as_hash[k] = parse_serialization_data(v) }
            entity
          else
            value.each_with_object({}) { |(k, v), h| h[k] = parse_serialization_data(v) }
          end
        elsif value.is_a? Array
          value.map { |v| parse_serialization_data v }
        else
          value
        end
      end
    end
  end
end
