module VEX
  # Game state that grows attributes as the game assigns them. Attributes live
  # in one Hash; the first use of a name defines a real reader and writer on
  # the class, so later accesses skip method_missing.
  class OpenEntity
    include VEX::Geometry

    NOT_ATTRIBUTES = [:+, :-, :*, :/]

    # Names every object answers for itself. An attribute of such a name is
    # kept in the Hash only (reachable through [] and as_hash): a reader in
    # its place would break what the rest of the system expects of an
    # object (Hash keys, class checks, send, method lookups).
    CORE_METHODS = [:!, :!=, :==, :===, :=~, :!~, :__id__, :__send__, :equal?, :instance_eval, :instance_exec,
                    :class, :clone, :define_singleton_method, :display, :dup, :enum_for, :eql?, :extend, :freeze,
                    :frozen?, :hash, :initialize, :initialize_copy, :inspect, :instance_of?,
                    :instance_variable_defined?, :instance_variable_get, :instance_variable_set, :instance_variables,
                    :is_a?, :itself, :kind_of?, :method, :method_missing, :methods, :nil?, :object_id,
                    :private_methods, :protected_methods, :public_methods, :public_send, :remove_instance_variable,
                    :respond_to?, :respond_to_missing?, :send, :singleton_class, :singleton_method,
                    :singleton_methods, :tap, :then, :to_enum, :to_s, :yield_self]

    ARRAY_INDEXERS_MESSAGE = "* IMPORTANT:\n" \
                             "This dynamic entity contains array indexers. You may want to use attributes instead of " \
                             "the hash function to exclude reserved keys which are not numeric.\n"

    def initialize name = nil
      @hash = { entity_id: VEX::Entity.id! }
      @hash[:entity_name] = name if name
      @hash[:entity_keys_by_ref] = {}
    end

    # An entity around attributes read back from a save: its id is the saved one.
    def self.__from_attributes__ hash
      entity = allocate
      entity.instance_variable_set :@hash, hash
      entity
    end

    # A name made of letters, digits and underscores, not starting with a digit.
    def self.__identifier__? text
      first = text.getbyte(0)
      return false unless first && (first == 95 || (first >= 97 && first <= 122) || (first >= 65 && first <= 90))
      i = 1
      size = text.bytesize
      while i < size
        b = text.getbyte(i)
        return false unless b == 95 || (b >= 97 && b <= 122) || (b >= 65 && b <= 90) || (b >= 48 && b <= 57)
        i += 1
      end
      true
    end

    # Whether the class may answer `name` with an attribute reader.
    def self.__reader_allowed__? name
      return false if CORE_METHODS.include? name
      !(method_defined?(name) && instance_method(name).owner == self)
    end

    def self.__define_attribute__ name
      return unless __reader_allowed__? name
      # Up to two arguments are taken and ignored, as by an attribute reached
      # through method_missing. A nil read leaves the nil-punning mark.
      define_method(name) do |_first = nil, _second = nil|
        @__touched__ = true
        value = @hash[name]
        if value.nil? && !$nil_punning_disabled
          $__nil_punning_entity__ = self
          $__nil_punning_attribute__ = name
        end
        value
      end
      writer = "#{name}=".to_sym
      define_method(writer) do |value|
        @__touched__ = true
        @hash[name] = value
      end
    end

    # A game's top-level method is a method of every object and would answer
    # in place of the attribute of the same name; an attribute method on this
    # class answers first.
    def self.__shadow_top_level_method__ name
      return if NOT_ATTRIBUTES.include?(name) || !__identifier__?(name.to_s)
      return unless instance_method(name).owner == Object
      __define_attribute__ name
    end

    def as_hash
      if @__array_indexers__ && !@__array_indexers_logged__
        @__array_indexers_logged__ = true
        VEX::Log.puts_once :open_entity_array_indexers, ARRAY_INDEXERS_MESSAGE
      end
      @hash
    end

    # Kernel#p would answer in place of an attribute named p.
    def p
      @__touched__ = true
      value = @hash[:p]
      if value.nil? && !$nil_punning_disabled
        $__nil_punning_entity__ = self
        $__nil_punning_attribute__ = :p
      end
      value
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

    # An Integer key marks the entity as one used like an Array.
    def []= key, value
      @__array_indexers__ = true if key.is_a?(Integer) && !@hash.key?(key)
      @hash[key] = value
    end

    def entity_id
      @hash[:entity_id]
    end

    def entity_name
      @hash[:entity_name]
    end

    def entity_keys_by_ref
      @hash[:entity_keys_by_ref]
    end

    def __entity_keys_by_ref__= refs
      @hash[:entity_keys_by_ref] = refs
    end

    def __touched__
      @__touched__
    end

    def __touched__= value
      @__touched__ = value
    end

    def clear!
      @hash.clear
      @__nil_punning_counts__ = nil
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

    def global_created_at_elapsed
      @hash[:global_created_at]
    end

    def new? tick_count = Kernel.tick_count
      created_at_elapsed == tick_count
    end

    def old?
      lifetime = @hash[:lifetime]
      created_at = @hash[:created_at]
      return false unless lifetime.is_a?(Numeric) && created_at.is_a?(Numeric)
      Kernel.tick_count - created_at > lifetime
    end

    # The literal text of the attributes; references shared inside are
    # recorded in entity_keys_by_ref first (VEX::Serialize.to_text).
    def to_s
      VEX::Serialize.to_text self
    end

    # An entity that holds itself shows "{...}" at the inner place.
    def inspect
      return "{...}" if @__inspecting__
      begin
        @__inspecting__ = true
        @hash.inspect
      ensure
        @__inspecting__ = false
      end
    end

    def serialize
      @hash
    end

    def method_missing name, *args, &block
      text = name.to_s
      if block || args.length > 2 || NOT_ATTRIBUTES.include?(name)
        return super
      end
      if text.end_with? "="
        key = text[0..-2]
        return super if args.length != 1 || !VEX::OpenEntity.__identifier__?(key)
        key = key.to_sym
        VEX::OpenEntity.__define_attribute__ key
        @__touched__ = true
        @hash[key] = args[0]
      else
        return super unless VEX::OpenEntity.__identifier__?(text)
        VEX::OpenEntity.__define_attribute__ name
        @__touched__ = true
        value = @hash[name]
        if value.nil? && !$nil_punning_disabled
          $__nil_punning_entity__ = self
          $__nil_punning_attribute__ = name
        end
        value
      end
    end

    def respond_to_missing? name, include_private = false
      @hash.key? name
    end

    # --- nil punning ------------------------------------------------------------

    PUNNING_WARN_AT = 4
    PUNNING_RAISE_AFTER = 5

    # What __nil_punned__ answers for a message it leaves to nil.
    NOT_PUNNED = Object.new

    # The methods below call Kernel.raise and VEX::Log explicitly: an
    # attribute may have taken the name of any other Kernel method here.

    # The next message sent to the nil an attribute read returned
    # (NilClass#method_missing). Every such message counts per attribute and
    # method; a fourth warns, a sixth raises.
    def __nil_punned__ attribute, name, args, block
      __count_nil_message__ attribute, name
      text = name.to_s
      unset = !@hash.key?(attribute)
      if text == "#{attribute}=" && args.length == 1 && !block
        @__touched__ = true
        @hash[attribute] = args[0]
      elsif name == :[] && unset && !args[0].is_a?(Symbol)
        Kernel.raise NoMethodError, "* ERROR: Ambiguous indexor invocation.\n" \
                                    "The attribute ~#{attribute}~ was indexed with #{args[0].inspect} before it was given a value,\n" \
                             "so it is unclear whether it is meant to be an Array, a Hash or an entity.\n" \
                             "Initialise it before indexing it, for example:\n" \
                             "  args.state.#{attribute} ||= []\n" \
                             "  args.state.#{attribute} ||= {}\n" \
                             "  args.state.#{attribute} ||= args.state.new_entity(:#{attribute})\n"
      elsif block || args.length > 2 || NOT_ATTRIBUTES.include?(name)
        VEX::Log.puts "* Warning: Method invoked with block.\n" \
            "The method ~#{name}~ was invoked (with a block, more than two arguments, or as an arithmetic\n" \
            "operator) on ~#{attribute}~, which is nil. nil was returned. Give ~#{attribute}~ a value first.\n"
        nil
      elsif unset && (name == :[] || name == :[]= || VEX::OpenEntity.__identifier__?(text.end_with?("=") ? text[0..-2] : text))
        entity = VEX::OpenEntity.new attribute
        @hash[attribute] = entity
        # send would garble the arguments of a method reached through
        # method_missing; such a name goes to method_missing directly.
        if VEX::OpenEntity.method_defined? name
          entity.__send__ name, *args
        else
          entity.method_missing name, *args
        end
      elsif unset
        # Not something an entity answers: nil's ordinary error.
        NOT_PUNNED
      end
    end

    def __count_nil_message__ attribute, name
      counts = (@__nil_punning_counts__ ||= {})
      key = "#{attribute}.#{name}"
      count = (counts[key] || 0) + 1
      counts[key] = count
      if count == PUNNING_WARN_AT
        VEX::Log.puts "* WARNING: Method invocation on a nil value detected.\n" \
            "The method #{name} was invoked on #{attribute}, which is nil, #{count} times.\n" \
            "Give #{attribute} a value (for example with ~||=~) before using it.\n"
      elsif count > PUNNING_RAISE_AFTER
        Kernel.raise NoMethodError, "* ERROR:\n" \
                             "The method #{name} was invoked on #{attribute} within args.state, but #{attribute} has\n" \
                             "no value (it is nil). Nil punning answered this #{PUNNING_RAISE_AFTER} times already; give\n" \
                             "#{attribute} a value before invoking #{name} on it.\n"
      end
    end

    def __clear_nil_punning_counts__
      @__nil_punning_counts__ = nil
    end
  end
end
