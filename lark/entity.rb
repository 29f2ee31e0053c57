module VEX
  # Entity ids, entity construction and the registry of strict entity classes.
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

      def __current_id__
        @id
      end

      def __restore_id__ id
        @id = id
      end

      # An id read back from a save is taken: later ids come after it.
      def __observe_id__ id
        @id = id if id.is_a?(Integer) && id > @id
      end

      def new_entity type, init_hash = nil, &block
        init_hash = __initial_attributes__ :new_entity, init_hash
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
      # initial Hash and whatever its block assigns. The block runs once per
      # entity, on the entity returned.
      def new_entity_strict type, init_hash = {}, &block
        init_hash = __initial_attributes__(:new_entity_strict, init_hash) || {}
        klass = @strict_entities[type]
        if klass
          entity = klass.new type, init_hash
          block.call entity if block
          return entity
        end
        klass = VEX::StrictEntity.define_type type, init_hash.keys
        klass.__learning__ = true
        begin
          entity = klass.new type, init_hash
          block.call entity if block
        ensure
          klass.__learning__ = false
        end
        # Registered only once the block went through, so a failed first
        # attempt leaves no half-learnt class behind.
        @strict_entities[type] = klass
        entity
      end

      def __initial_attributes__ method, init_hash
        return nil if init_hash.nil?
        return init_hash if init_hash.is_a? Hash
        return init_hash.as_hash if init_hash.is_a? VEX::OpenEntity
        Kernel.raise ArgumentError, "* ERROR:\n~#{method}~ takes the initial attributes as a Hash, " \
                                    "not #{init_hash.class} (#{init_hash.inspect}).\n"
      end

      # Entities back from data read from a save: a Hash with entity_id and
      # entity_strict becomes a strict entity of its entity_name, a Hash with
      # entity_id an open entity, an Array is rebuilt element by element.
      # Shared references recorded in the root's entity_keys_by_ref are
      # restored afterwards.
      def parse_serialization_data value
        result = __rebuild__ value
        __relink__ result if result.is_a?(VEX::OpenEntity) || result.is_a?(VEX::StrictEntity)
        result
      end

      # Loops rather than blocks: a block called from native iteration
      # costs native stack on every level of nesting.
      def __rebuild__ value
        if value.is_a? Hash
          keys = value.keys
          if value[:entity_id] && value[:entity_strict]
            attributes = {}
            i = 0
            while i < keys.length
              k = keys[i]
              attributes[k] = __rebuild__(value[k]) unless VEX::StrictEntity::RESERVED.include?(k)
              i += 1
            end
            entity = new_entity_strict(value[:entity_name] || value[:entity_type], attributes)
            entity.__restore__ value[:entity_id], value[:created_at], value[:global_created_at_elapsed],
                               value[:entity_keys_by_ref]
            __observe_id__ value[:entity_id]
            return entity
          end
          hash = {}
          i = 0
          while i < keys.length
            k = keys[i]
            hash[k] = k == :entity_keys_by_ref ? value[k] : __rebuild__(value[k])
            i += 1
          end
          return hash unless value[:entity_id]
          __observe_id__ value[:entity_id]
          VEX::OpenEntity.__from_attributes__ hash
        elsif value.is_a? Array
          result = []
          i = 0
          while i < value.length
            result << __rebuild__(value[i])
            i += 1
          end
          result
        else
          value
        end
      end

      # Puts the object at each recorded path back in place of the nil the
      # text holds there. Paths that no longer lead anywhere are skipped.
      def __relink__ root
        refs = root.entity_keys_by_ref
        return unless refs.is_a? Hash
        refs.each do |place, source|
          next unless place.is_a?(Array) && source.is_a?(Array) && !place.empty?
          found, target = __dig__ root, source
          next unless found
          found, parent = __dig__ root, place[0..-2]
          next unless found
          key = place[-1]
          case parent
          when VEX::OpenEntity then parent.as_hash[key] = target
          when VEX::StrictEntity then parent[key] = target if parent.class.entity_attributes.include?(key)
          when Hash then parent[key] = target
          when Array then parent[key] = target if key.is_a?(Integer) && key >= 0 && key < parent.length
          end
        end
      end

      def __dig__ root, path
        node = root
        path.each do |key|
          case node
          when VEX::OpenEntity
            return [false, nil] unless node.as_hash.key? key
            node = node.as_hash[key]
          when VEX::StrictEntity
            return [false, nil] unless node.class.entity_attributes.include? key
            node = node[key]
          when Hash
            return [false, nil] unless node.key? key
            node = node[key]
          when Array
            return [false, nil] unless key.is_a?(Integer) && key >= 0 && key < node.length
            node = node[key]
          else
            return [false, nil]
          end
        end
        [true, node]
      end
    end
  end
end
