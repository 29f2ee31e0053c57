module VEX
  # A collection of one render pass. Pushing flattens lists of primitives and
  # marks Array primitives with the collection's kind.
  class OutputsArray < Array
    # The plain append, which the pushes below build on (kept once: a reload
    # of this file must not alias the override).
    alias __array_push__ push unless method_defined? :__array_push__

    def self.marking_method
      nil
    end

    # resolved? and add_dwim are native (they run for every primitive of
    # every frame); the engine attaches them when it registers its bindings.
    def << value
      $perf_counter_outputs_push_count += 1
      # A Hash, the most common push by far, goes in with one call.
      return add_dwim(value) if Hash === value
      # equal?: a value's own == may answer true for false (VEX::Fn's does).
      return self if value.nil? || false.equal?(value)
      $perf_counter_primitive_is_array += 1 if value.is_a?(Array) && value.respond_to?(:primitive_marker)
      if value.is_a?(Hash) || value.is_a?(Array) || !value.is_a?(Enumerable)
        add_dwim value
      else
        add_dwim value.to_a
      end
      self
    end

    # The push above, for a collection whose own << checks first (a reload of
    # this file must not alias a checking one).
    alias __plain_push__ << unless method_defined? :__plain_push__

    def push *values
      values.each { |value| self << value }
      self
    end

    # Called back by add_dwim (outside a production build) for a value that
    # cannot be a primitive at all.
    def __not_a_primitive__ value
      name = VEX::Outputs.collection_name self
      example = case self
                when LabelsOutputsArray then "{ x: 640, y: 360, text: #{value.to_s.inspect} }"
                when SpritesOutputsArray then "{ x: 100, y: 100, w: 32, h: 32, path: \"sprites/player.png\" }"
                when LinesOutputsArray then "{ x: 0, y: 0, x2: 100, y2: 100 }"
                else "{ x: 100, y: 100, w: 40, h: 40 }"
                end
      raise ArgumentError, "* ERROR: #{name} << #{value.inspect}: #{VEX::Outputs.a_class value} cannot be drawn.\n" \
                           "Push a Hash (or an object answering the attribute readers) instead, for example:\n" \
                           "  #{name} << #{example}\n"
    end

    # A primitive of this collection held a value that is not a number where
    # a number belongs. The next push of such a primitive says where it came
    # from; only this collection pays for the check, and only until then.
    # (An Array holds no instance variables here: the watch lives in the
    # closure and in the Hash returned.)
    def __watch_push__ attribute, message
      watch = { attribute: attribute, message: message, open: true }
      collection = self
      define_singleton_method(:<<) do |value|
        collection.__check_push__ watch, value if watch[:open]
        collection.__plain_push__ value
      end
      watch
    end

    def __check_push__ watch, value
      attribute = watch[:attribute]
      candidates = value.is_a?(Array) && !value.respond_to?(:primitive_marker) ? value : [value]
      bad = candidates.any? do |primitive|
        found = if primitive.is_a?(Hash)
                  primitive[attribute]
                elsif !primitive.is_a?(Array) && primitive.respond_to?(attribute)
                  primitive.send attribute
                end
        !found.nil? && !found.is_a?(Numeric)
      end
      return unless bad
      where = caller.find { |line| !line.start_with?("lark/") }
      __report_mistake__ watch, where ? "#{watch[:message]}\n** Pushed at #{where}" : nil
    end

    # Says it (without a place when none was found: the primitive was pushed
    # before the watch began, into a static collection say) and stops watching.
    def __report_mistake__ watch, text = nil
      return unless watch[:open]
      watch[:open] = false
      # Redefined, not removed: this interpreter's method cache keeps a
      # removed singleton method in use.
      collection = self
      define_singleton_method(:<<) { |value| collection.__plain_push__ value }
      $vex.log_warn text || watch[:message], "Game" if $vex
    end

    def concat *lists
      lists.each { |list| self << list }
      self
    end

    # Called back by add_dwim: whether a list that is not a list of primitives
    # is itself one Array primitive.
    def array_primitive? list
      list.length >= 2 && (list[0].is_a?(Numeric) || list[0].is_a?(Symbol))
    end

    # Called back by add_dwim for an Array primitive it is about to add.
    def mark_and_id! list
      $perf_counter_primitive_is_array += 1
      list.send self.class.marking_method
    end
  end

  class SolidsOutputsArray < OutputsArray
    def self.marking_method
      :mark_as_solid!
    end
  end

  class SpritesOutputsArray < OutputsArray
    def self.marking_method
      :mark_as_sprite!
    end
  end

  class LabelsOutputsArray < OutputsArray
    def self.marking_method
      :mark_as_label!
    end
  end

  class LinesOutputsArray < OutputsArray
    def self.marking_method
      :mark_as_line!
    end
  end

  class BordersOutputsArray < OutputsArray
    def self.marking_method
      :mark_as_border!
    end
  end

  # primitives, debug and reserved: every element says what it is.
  class GenericOutputsArray < OutputsArray
    def self.marking_method
      :mark_assert!
    end

    SUGGESTIONS = [".solid\n", ".label\n", ".sprite\n", ".line\n", ".border\n"]

    def mark_and_id! list
      $perf_counter_primitive_is_array += 1
      mark_assert! list
    end

    def mark_assert! value
      if value.respond_to?(:primitive_marker)
        marker = value.primitive_marker
        return value if marker && marker != :pending
      end
      if value.is_a? Array
        if value[0].is_a? Symbol
          rest = value[1..-1]
          VEX::Outputs.search_source_in_console ":#{value[0]}"
          raise "* ERROR:\nCannot add #{value} to outputs.(primitives|debug|reserved).\n\n" \
                "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n\n" +
                SUGGESTIONS.map { |s| "#{rest}#{s}" }.join
        end
        raise "* ERROR:\nCannot add #{value} to outputs.(primitives|debug|reserved).\n\n" \
              "Auto-guessing the primitive has been deprecated. You need to mark #{value} explicitly as a primitive. " \
              "To do so, do one of the following:\n\n" + SUGGESTIONS.map { |s| "#{value}#{s}" }.join
      end
      raise VEX::Outputs.unknown_primitive_error(value)
    end
  end

  # One render pass: the screen, or a render target reached as args.outputs[:name].
  class Outputs
    SCREEN_BACKGROUND = [230, 230, 230, 255]
    TARGET_BACKGROUND = [255, 255, 255, 0]

    COLLECTIONS = {
      solids: SolidsOutputsArray, sprites: SpritesOutputsArray, labels: LabelsOutputsArray,
      lines: LinesOutputsArray, borders: BordersOutputsArray, primitives: GenericOutputsArray,
      debug: GenericOutputsArray, reserved: GenericOutputsArray
    }

    # Emptied every frame (reserved is emptied by the runtime itself, even in slow motion).
    PER_FRAME = [:labels, :sprites, :lines, :solids, :borders, :primitives, :debug]

    attr_accessor :target, :width, :height, :transient, :clear_before_render
    attr_reader :screenshots, :args

    # Deprecated: sound requests of this pass, turned into args.audio entries after the frame.
    def sounds
      if $vex && $vex.inside_tick?
        log_once :use_audio!, <<~S
          * WARNING ~Outputs#sounds~ is deprecated. Use ~Args#audio~ instead.
          Instead of
            args.outputs.sounds << "sounds/coin.wav"
          write
            args.audio[:coin] = { input: "sounds/coin.wav", looping: false }
          and for music that repeats
            args.audio[:music] = { input: "sounds/music.ogg", looping: true }
          An entry takes the options input, looping, gain, pitch and paused.
        S
      end
      @sounds
    end

    COLLECTIONS.each_key do |name|
      attr_reader name
      attr_reader "static_#{name}"
      [name, "static_#{name}"].each do |collection|
        define_method("#{collection}=") do |value|
          VEX::Outputs.search_source_in_console "outputs.#{collection} ="
          raise "* ERROR:\nThe #{collection} property on outputs no longer supports\n" \
                "reassignment. Please use the << operator instead. Or if you need to\n" \
                "clear it use the .clear method instead.\n\n"
        end
      end
    end

    # Leaves a search for the offending source in the console's prompt, for
    # the developer to run once the error has been read.
    def self.search_source_in_console text
      return unless $vex && $vex.console
      $vex.console.set_command_silent "$vex.search_source #{text.inspect}"
    end

    # The name a developer writes for a collection of this frame's passes,
    # such as "args.outputs.sprites" or "args.outputs[:map].static_solids".
    def self.collection_name collection
      args = $vex && $vex.args
      passes = args ? [args.outputs] + args.passes.to_a : []
      passes.each do |pass|
        next unless pass.is_a? Outputs
        COLLECTIONS.each_key do |name|
          [name, "static_#{name}"].each do |c|
            next unless pass.send(c).equal? collection
            return pass.target ? "args.outputs[#{pass.target.to_sym.inspect}].#{c}" : "args.outputs.#{c}"
          end
        end
      end
      "args.outputs"
    rescue Exception
      "args.outputs"
    end

    # "a String", "an Integer": the value's class with its article, for messages.
    def self.a_class value
      name = value.class.to_s
      "#{"AEIOU".include?(name[0]) ? "an" : "a"} #{name}"
    end

    def self.unknown_primitive_error value
      "* ERROR:\n#{value}\n\nI don't know how to use the above #{value.class} with SDL's FFI. Please\n" \
      "add a method on the object called ~primitive_marker~ that\n" \
      "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
      "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n"
    end

    def initialize args: nil, target: nil, width: nil, height: nil, background_color_override: nil
      unless args.is_a? VEX::Args
        raise "Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args."
      end
      @args = args
      @target = target && target.to_s
      @width = width || args.runtime.logical_width
      @height = height || args.runtime.logical_height
      @default_background = background_color_override || (@target ? TARGET_BACKGROUND : SCREEN_BACKGROUND)
      COLLECTIONS.each do |name, klass|
        instance_variable_set "@#{name}", klass.new
        instance_variable_set "@static_#{name}", klass.new
      end
      @screenshots = SpritesOutputsArray.new
      @sounds = []
      restore_defaults
    end

    def w
      @width
    end

    def w= value
      @width = value
    end

    def h
      @height
    end

    def h= value
      @height = value
    end

    def transient!
      @transient = true
      self
    end

    def [] name
      @args.render_target name
    end

    def background_color
      runtime = @args.runtime
      return [0, 0, 0] if Kernel.global_tick_count < 0 || runtime.load_status != :ready
      color = @background_color
      [color[0] || 230, color[1] || 230, color[2] || 230, color[3] || 255]
    end

    def background_color_hash
      @background_color_hash
    end

    def background_color= value
      color = case value
              when Array then value.compact
              when Hash then [value[:r], value[:g], value[:b], value[:a]].compact
              end
      unless color && (color.length == 3 || color.length == 4) && color.all? { |c| c.is_a? Numeric }
        name = @target ? "args.outputs[:#{@target}].background_color" : "args.outputs.background_color"
        raise "* ERROR: Failed to set background_color for Output.\n" \
              "The value given to #{name} was #{value.inspect}.\n" \
              "~Outputs#background_color must be an ~Array~ with three or four values representing the background color's rgba. For example:\n" \
              "#+begin_src\n  #{name} = [255, 255, 255]\n#+end_src\n"
      end
      return if color == @background_color
      @background_color = color
      @background_color_hash = { r: color[0], g: color[1], b: color[2], a: color[3] || 255 }
    end

    def restore_defaults
      @background_color = @default_background.dup
      @background_color_hash = { r: @background_color[0], g: @background_color[1],
                                 b: @background_color[2], a: @background_color[3] }
      @clear_before_render = true
    end

    # What the runtime does at the start of every simulated frame.
    def clear_non_static
      restore_defaults
      PER_FRAME.each { |name| instance_variable_get("@#{name}").clear }
      @screenshots.clear if Kernel.tick_count > 0
    end

    def clear
      restore_defaults
      COLLECTIONS.each_key do |name|
        instance_variable_get("@#{name}").clear
        instance_variable_get("@static_#{name}").clear
      end
      @screenshots.clear
      @sounds.clear
    end

    # Closes the pass after the game's tick.
    def tick
      @width ||= @args.runtime.logical_width
      @height ||= @args.runtime.logical_height
      @sounds.map! { |sound| VEX::Sound.parse sound }
      @sounds.compact!
      self
    end

    def serialize
      counts = {}
      COLLECTIONS.each_key do |name|
        counts[name] = instance_variable_get("@#{name}").length
        counts["static_#{name}".to_sym] = instance_variable_get("@static_#{name}").length
      end
      { target: @target, width: @width, height: @height, background_color: @background_color,
        clear_before_render: @clear_before_render, transient: @transient }.merge(counts)
    end

    def inspect
      serialize.inspect
    end

    def to_s
      serialize.to_s
    end
  end
end
