module VEX
  # Game state with a fixed set of attributes: one generated class per entity
  # type, so a misspelt attribute is an error instead of a new attribute.
  # Attributes are plain instance variables (the native packers read
  # them directly).
  class StrictEntity
    include VEX::Geometry

    RESERVED = [:entity_id, :entity_name, :entity_type, :entity_strict, :created_at,
                :global_created_at, :global_created_at_elapsed, :entity_keys_by_ref, :__touched__]

    attr_reader :entity_id, :entity_name, :entity_type, :created_at, :global_created_at_elapsed,
                :entity_keys_by_ref

    class << self
      # A class for one entity type with the given attribute names. While it
      # is learning, assigning an unknown attribute adds it (the first
      # entity's block decides the attributes).
      def define_type type, names
        klass = Class.new(self)
        klass.instance_variable_set :@entity_attributes, []
        klass.instance_variable_set :@entity_type, type
        names.each { |name| klass.__add_attribute__ name }
        klass
      end

      def entity_attributes
        @entity_attributes || []
      end

      def __learning__
        @__learning__
      end

      def __learning__= value
        @__learning__ = value
      end

      def __add_attribute__ name
        name = __check_name__ name
        return if RESERVED.include?(name) || @entity_attributes.include?(name)
        @entity_attributes << name
        ivar = "@#{name}".to_sym
        # A name every object answers for itself stays reachable through [].
        unless VEX::OpenEntity::CORE_METHODS.include? name
          define_method(name) { instance_variable_get ivar }
          define_method("#{name}=") { |value| instance_variable_set ivar, value }
        end
        name
      end

      def __check_name__ name
        text = name.to_s
        unless (name.is_a?(Symbol) || name.is_a?(String)) && VEX::OpenEntity.__identifier__?(text)
          Kernel.raise ArgumentError, "* ERROR:\nThe attribute #{name.inspect} can't be part of a *strict* entity: " \
                                      "attribute names are Symbols made of letters, digits and underscores.\n"
        end
        text.to_sym
      end

      # A generated class shows the entity type it was made for.
      def inspect
        @entity_type.nil? ? super : "VEX::StrictEntity(#{@entity_type.inspect})"
      end
    end

    def initialize type, init_hash = {}
      @entity_id = VEX::Entity.id!
      @entity_name = type
      @entity_type = type
      @created_at = Kernel.tick_count
      @global_created_at_elapsed = Kernel.global_tick_count
      @entity_keys_by_ref = {}
      return unless init_hash
      init_hash.each { |k, v| self[k] = v unless RESERVED.include?(k) }
    end

    def entity_strict
      true
    end

    def [] key
      __attribute_ivar__(key, false)
      instance_variable_get "@#{key}"
    end

    def []= key, value
      __attribute_ivar__(key, true)
      instance_variable_set "@#{key}", value
    end

    def __entity_keys_by_ref__= refs
      @entity_keys_by_ref = refs
    end

    # Values read back from a save.
    def __restore__ entity_id, created_at, global_created_at_elapsed, keys_by_ref
      @entity_id = entity_id
      @created_at = created_at
      @global_created_at_elapsed = global_created_at_elapsed
      @entity_keys_by_ref = keys_by_ref.is_a?(Hash) ? keys_by_ref : {}
      self
    end

    def as_hash
      h = { entity_id: @entity_id, entity_name: @entity_name, entity_type: @entity_type,
            entity_strict: true, created_at: @created_at, global_created_at_elapsed: @global_created_at_elapsed,
            entity_keys_by_ref: @entity_keys_by_ref }
      self.class.entity_attributes.each { |name| h[name] = instance_variable_get("@#{name}") }
      h
    end

    def to_s
      VEX::Serialize.to_text self
    end

    def inspect
      return "{...}" if @__inspecting__
      begin
        @__inspecting__ = true
        as_hash.inspect
      ensure
        @__inspecting__ = false
      end
    end

    def serialize
      as_hash
    end

    def method_missing name, *args, &block
      text = name.to_s
      attribute = text.end_with?("=") ? text[0..-2] : text
      if self.class.__learning__ && !block && VEX::OpenEntity.__identifier__?(attribute)
        if text.end_with?("=") && args.length == 1
          self.class.__add_attribute__ attribute
          return instance_variable_set("@#{attribute}", args[0])
        end
        # Read before it was assigned: nil, and not an attribute yet.
        return nil if args.empty?
      end
      __raise_unknown_attribute__ attribute
    end

    def respond_to_missing? name, include_private = false
      false
    end

    private

    def __attribute_ivar__ key, writing
      name = key.is_a?(String) ? key.to_sym : key
      return if self.class.entity_attributes.include?(name)
      if writing && self.class.__learning__
        self.class.__add_attribute__ name
        return
      end
      __raise_unknown_attribute__ key
    end

    def __raise_unknown_attribute__ attribute
      Kernel.raise NoMethodError,
                   "* ERROR:\nThe *strict* entity with name :#{@entity_name} doesn't have the property #{attribute}. When converting\n" \
                   "an entity to a strict entity, all of its properties must be defined when it is created with\n" \
                   "~args.state.new_entity_strict~: the keys of its initial Hash and the attributes its block assigns\n" \
                   "the first time an entity of this name is made.\n"
    end
  end
end
