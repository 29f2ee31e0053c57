module VEX
  # Game state that grows attributes as the game assigns them. Attributes live
  # in one Hash; the first use of a name defines a real reader and writer on
  # the class, so later accesses skip method_missing.
  class OpenEntity
    NOT_ATTRIBUTES = [:+, :-, :*, :/]

    def initialize name = nil
      @hash = { entity_id: VEX::Entity.id! }
      @hash[:entity_name] = name if name
      @hash[:entity_keys_by_ref] = {}
    end

    def self.__define_attribute__ name
      return if method_defined?(name) && instance_method(name).owner == self
      define_method(name) do |*args|
        @__touched__ = true
        @hash[name]
      end
      define_method("#{name}=") do |value|
        @__touched__ = true
        @hash[name] = value
      end
    end

    # A game's top-level method is a method of every object and would answer
    # in place of the attribute of the same name; an attribute method on this
    # class answers first.
    def self.__shadow_top_level_method__ name
      text = name.to_s
      return if text.end_with?("=") || text.end_with?("?") || text.end_with?("!") || NOT_ATTRIBUTES.include?(name)
      return unless instance_method(name).owner == Object
      __define_attribute__ name
    end

    def as_hash
      @hash
    end

    # Kernel#p would answer in place of an attribute named p.
    def p
      @__touched__ = true
      @hash[:p]
    end

    def p= value
      @__touched__ = true
      @hash[:p] = value
    end

    def to_hash
      @hash
    end

    def [] key
      @hash[key]
    end

    def []= key, value
      @hash[key] = value
    end

    def __touched__
      @__touched__
    end

    def __touched__= value
      @__touched__ = value
    end

    def clear!
      @hash.clear
      self
    end

    def new_entity type, init_hash = nil, &block
      VEX::Entity.new_entity type, init_hash, &block
    end

    def new_entity_strict type, init_hash = {}, &block
      VEX::Entity.new_entity_strict type, init_hash, &block
    end

    def created_at_elapsed
      @hash[:created_at]
    end

    def new? tick_count = Kernel.tick_count
      created_at_elapsed == tick_count
    end

    def old?
      lifetime = @hash[:lifetime]
      return false unless lifetime.is_a?(Numeric) && @hash[:created_at]
      Kernel.tick_count - @hash[:created_at] > lifetime
    end

    def to_s
      @hash.to_s
    end

    def inspect
      @hash.inspect
    end

    def serialize
      @hash
    end

    def method_missing name, *args, &block
      text = name.to_s
      if block || args.length > 1 || NOT_ATTRIBUTES.include?(name) || text.end_with?("!") || text.end_with?("?")
        return super
      end
      if text.end_with? "="
        return super if args.length != 1
        key = text[0..-2].to_sym
        VEX::OpenEntity.__define_attribute__ key
        @__touched__ = true
        @hash[key] = args[0]
      else
        return super if args.length != 0
        VEX::OpenEntity.__define_attribute__ name
        @__touched__ = true
        @hash[name]
      end
    end

    def respond_to_missing? name, include_private = false
      @hash.key? name
    end
  end
end
