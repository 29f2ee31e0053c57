module Kernel
  def self.tick_count
    @tick_count ||= -1
  end

  def self.tick_count= value
    @tick_count = value
  end

  def self.global_tick_count
    @global_tick_count ||= -1
  end

  def self.global_tick_count= value
    @global_tick_count = value
  end
end

module VEX
  # The runtime object: the engine calls it every frame.
  class Runtime
    attr_reader :platform, :production, :vrmode, :logical_width, :logical_height,
                :argv, :binary_path, :orientation, :remote_hotload_enabled, :args

    def initialize platform, production, vrmode, logical_width, logical_height, argv, binary_path, y_offset, orientation, remote_hotload_enabled
      @platform = platform
      @production = production
      @vrmode = vrmode
      @logical_width = logical_width
      @logical_height = logical_height
      @argv = argv.to_s.delete("\0").strip
      @binary_path = binary_path
      @y_offset = y_offset
      @orientation = orientation
      @remote_hotload_enabled = remote_hotload_enabled
      @quit_requested = false
      @ffi_draw = FFI::Draw.new
      @args = VEX::Args.new self
      $vex ||= self
      $runtime ||= self
      $cvars ||= {}
      $args ||= @args
    end

    def ffi_draw
      @ffi_draw
    end

    def __sdl_tick__ sdl_tick
      Kernel.global_tick_count += 1
      Kernel.tick_count += 1
      tick @args
    end

    def request_quit
      @quit_requested = true
    end

    def quit_requested?
      @quit_requested
    end

    def quit!
    end

    def new_log_entry level, ticks, subsystem, str
    end

    def get_texture_atlas sprites_directory
      {}
    end

    # Engine entry points the simulation tick calls every frame.
    def get_ruby_reload_list
      @reload_list ||= []
    end

    def reload_complete; end
    def current_fps simulation_fps, rendering_fps; end
    def device_and_render_sizes *sizes; end
    def set_resize_occurred value; end
    def pixel_arrays; end
    def passes; []; end
    def take_screenshot; false; end
    def draw_screenshots; end

    [1, 2, 3, 4].each do |player|
      %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |axis|
        define_method("#{axis}_player_#{player}") { |value| }
      end
    end

    def left_controller_position *pose; end
    def right_controller_position *pose; end
    def headset_position *pose; end
  end
end

VEXRuntime = VEX::Runtime
VEX_VERSION = "4.17"
