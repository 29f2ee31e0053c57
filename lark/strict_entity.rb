module VEX
  # Game state with a fixed set of attributes: one generated class per entity
  # type, so a misspelt attribute is an error instead of a new attribute.
  class StrictEntity
    RESERVED = [:entity_id, :entity_name, :entity_type, :entity_strict, :created_at,
                :global_created_at, :global_created_at_elapsed, :entity_keys_by_ref, :__touched__]

    attr_reader :entity_id, :entity_name, :entity_type, :created_at, :global_created_at_elapsed,
                :entity_keys_by_ref

    def self.define_type type, names
      klass = Class.new(self)
      klass.instance_variable_set :@entity_attributes, names
      names.each { |name| klass.attr_accessor name }
      klass
    end

    def self.entity_attributes
      @entity_attributes || []
    end

    def initialize type, init_hash = {}
      @entity_id = VEX::Entity.id!
      @entity_name = type
      @entity_type = type
      @created_at = Kernel.tick_count
      @global_created_at_elapsed = Kernel.global_tick_count
      @entity_keys_by_ref = {}
      (init_hash || {}).each { |k, v| self[k] = v }
    end

    def entity_strict
      true
    end

    def [] key
      check_attribute! key
      instance_variable_get "@#{key}"
    end

    def []= key, value
      check_attribute! key
      instance_variable_set "@#{key}", value
    end

    def as_hash
      h = { entity_id: @entity_id, entity_name: @entity_name, entity_type: @entity_type,
            entity_strict: true, created_at: @created_at }
      self.class.entity_attributes.each { |name| h[name] = instance_variable_get("@#{name}") }
      h
    end

    def to_s
      as_hash.to_s
    end

    def inspect
      as_hash.inspect
    end

    def serialize
      as_hash
    end

    def method_missing name, *args, &block
      attribute = name.to_s.end_with?("=") ? name.to_s[0..-2] : name.to_s
      raise_unknown_attribute attribute
    end

    private

    def check_attribute! key
      raise_unknown_attribute key unless self.class.entity_attributes.include?(key.to_sym)
    end

    def raise_unknown_attribute attribute
      raise NoMethodError, "* ERROR:\nThe *strict* entity with name :#{@entity_name} doesn't have the property #{attribute}. When converting\n" \
                           "an entity to a strict entity, all properties must be defined when it is created with\n" \
                           "~args.state.new_entity_strict~.\n"
    end
  end
end
