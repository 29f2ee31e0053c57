module VEX
  # Ruby's view of one console variable; the engine builds one per registered cvar.
  class Cvar
    attr_reader :name, :description, :type

    def initialize name, description, type
      @name = name
      @description = description
      @type = type
    end

    def help
      @description
    end

    def value
      $vex.ffi_misc.cvar_get @name
    end

    def value= value
      $vex.ffi_misc.cvar_set @name, value.to_s
    end

    def locked
      $vex.ffi_misc.cvar_islocked @name
    end

    def inspect
      "#<VEX::Cvar #{@name} (#{@type})>"
    end
  end

  # A legacy sound request pushed into outputs.sounds.
  class Sound
    attr_accessor :path, :gain, :looping

    def initialize path, gain: 1.0, looping: false
      @path = path
      @gain = gain
      @looping = looping
    end

    # What outputs.sounds holds after a frame: nil and false stay nil, a
    # String becomes a Sound, a Sound stays.
    def self.parse value
      return nil if value.nil? || value == false
      return value if value.is_a? Sound
      return Sound.new(value) if value.is_a? String
      raise "* ERROR: I don't know how to parse #{value} into a #{self.name}."
    end
  end

  # A CPU-side pixel buffer drawn as a texture under its name.
  class PixelArray
    attr_accessor :width, :height, :pixels

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end

    def w
      @width
    end

    def h
      @height
    end
  end

  # The object handed to the game's tick every frame.
  class Args
    attr_accessor :inputs, :outputs, :cvars, :audio, :passes, :state, :temp_state, :runtime, :recording,
                  :grid, :geometry, :fn, :wizards, :layout, :easing, :string, :events, :render_targets,
                  :pixel_arrays, :render_targets_render_at

    # detached: args of their own (a game test's), whose grid never tells the
    # renderer where the origin is.
    def initialize runtime, recording, detached: false
      @runtime = runtime
      @recording = recording
      @inputs = VEX::Inputs.new
      @outputs = VEX::Outputs.new args: self
      @cvars = $cvars || {}
      @audio = {}
      @passes = []
      @state = VEX::OpenEntity.new
      @state.tick_count = -1
      @temp_state = VEX::OpenEntity.new
      @grid = VEX::Grid.new runtime, detached: detached
      @geometry = VEX::Geometry
      @fn = VEX::Fn
      @wizards = nil
      @layout = if runtime.orientation == :portrait
                  VEX::Layout.new(@grid.w, @grid.h, 9, 16, :portrait)
                else
                  VEX::Layout.new(@grid.w, @grid.h, 16, 9, runtime.orientation || :landscape)
                end
      @easing = VEX::Easing
      @string = String
      @events = { resize_occurred: false }
      @render_targets = {}
      @pixel_arrays = {}
      @render_targets_render_at = {}
    end

    def vex
      @runtime
    end

    [:solids, :static_solids, :sprites, :static_sprites, :labels, :static_labels, :lines, :static_lines,
     :borders, :static_borders, :primitives, :static_primitives].each do |name|
      define_method(name) { @outputs.send name }
    end

    def keyboard
      @inputs.keyboard
    end

    def mouse
      @inputs.mouse
    end

    def controller_one
      @inputs.controller_one
    end

    def controller_two
      @inputs.controller_two
    end

    def controller_three
      @inputs.controller_three
    end

    def controller_four
      @inputs.controller_four
    end

    def click
      @inputs.mouse.click && @inputs.mouse.click.point
    end

    def click_at
      @inputs.mouse.click && @inputs.mouse.click.created_at
    end

    def tick_count
      @state.tick_count
    end

    def tick_count= value
      @state.tick_count = value
    end

    # A render target is a pass of its own for the frame it is used in.
    def render_target name
      key = name.to_s
      pass = @render_targets[key]
      return pass if pass
      pass = VEX::Outputs.new args: self, target: key, background_color_override: [255, 255, 255, 0]
      @render_targets[key] = pass
      @passes << pass
      pass
    end

    def render_targets_clear
      @render_targets.clear
    end

    def clear_render_targets
      render_targets_clear
    end

    def pixel_array name
      @pixel_arrays[name] ||= VEX::PixelArray.new
    end

    def pixel_arrays_clear
      @pixel_arrays.clear
    end

    def clear_pixel_arrays
      pixel_arrays_clear
    end

    def serialize
      { state: @state.as_hash, temp_state: @temp_state.as_hash, inputs: @inputs.serialize,
        passes: @passes.map(&:serialize), outputs: @outputs.serialize, grid: @grid.serialize }
    end

    def destructure
      [@grid, @inputs, @state, @outputs, @runtime, @passes]
    end

    def reset
      @state.tick_count = Kernel.tick_count
      @outputs.clear
      @audio.clear
      @render_targets_render_at.clear
    end

    def lark
      raise "* ERROR:\nArgs#lark has been deprecated use Args#vex instead (just rename args.lark to args.vex and you should be good to go).\n"
    end

    def game
      raise "* ERROR:\nArgs#game has been deprecated use Args#state instead (just rename args.game to args.state and you should be good to go).\n"
    end

    def inspect
      "#<VEX::Args tick_count: #{tick_count}>"
    end

    def to_s
      inspect
    end

    def method_missing name, *args, &block
      __forgot_state__ name, args if args.length <= 1 && @state.as_hash.key?(name)
      super
    end

    # A game's top-level method is a method of every object; the reminder
    # about ~.state~ must still come for a state attribute of that name.
    def self.__shadow_top_level_method__ name
      return unless VEX::OpenEntity.__identifier__?(name.to_s)
      return unless instance_method(name).owner == Object
      define_method(name) do |*args, &block|
        __forgot_state__ name, args if args.length <= 1 && @state.as_hash.key?(name)
        super(*args, &block)
      end
    end

    def __forgot_state__ name, args
      raise NoMethodError, "* ERROR - :#{name} method missing on ~#{self.class.name}~.\n" \
                           "The method\n  :#{name}\nwith args\n  #{args}\n" \
                           "doesn't exist on #{inspect}.\n" \
                           "** POSSIBLE SOLUTION - ~args.state.#{name}~ exists.\n" \
                           "Did you forget ~.state~ before ~.#{name}~?\n"
    end
  end
end

VEXCvar = VEX::Cvar
