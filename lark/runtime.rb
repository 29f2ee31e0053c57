class Exception
  # The backtrace as an org-mode list, for exception texts and exports.
  # The game's own frames come first; the runtime library's frames (files
  # under lark/) fold into one closing line that says how many were hidden.
  # A backtrace with no frame of the game is shown whole.
  def __backtrace_to_org__
    lines = backtrace
    return "" if lines.nil? || lines.empty?
    # Below a frame of the library that the engine called, a top-level frame
    # is only where the interpreter last ran a file, not a caller.
    if lines.length > 1 && !lines[-1].include?(":in ") && lines[-2].start_with?("lark/")
      lines = lines[0..-2]
    end
    game = lines.reject { |line| line.start_with? "lark/" }
    hidden = lines.length - game.length
    shown = game.empty? ? lines : game
    listed = shown.map { |line| "*** #{line}" }
    if hidden > 0 && !game.empty?
      listed << "*** (#{hidden} #{hidden == 1 ? "frame" : "frames"} of the runtime library hidden)"
    end
    ("** Backtrace:\n" + listed.join("\n")).rstrip
  end
end

class Object
  def __pretty_print_exception__ e, inner_exception = nil
    $vex.__pretty_print_exception__ e, inner_exception, "\n#{self.class}"
  end
end

module VEX
  class Runtime
    # The command-line switches the runtime reads once the game starts.
    module ProcessARGSV
      # The switches as a Hash: "--speed 3 --no-tick" gives { speed: "3", "no-tick": true }.
      def cli_arguments
        @cli_arguments ||= begin
          result = {}
          @argv.split(" --")[1..-1].to_a.each do |part|
            name, value = part.strip.split(" ", 2)
            next if name.nil? || name.empty?
            value = value.strip if value
            result[name.to_sym] = value.nil? || value.empty? ? true : value
          end
          result
        end
      end

      def process_argsv
        return if @argsv_processed
        @argsv_processed = true
        arguments = cli_arguments
        if arguments.key? :speed
          speed = arguments[:speed].to_i.abs
          speed = 1 if speed == 0
          @argv_simulation_speed = speed
          @simulation_speed = speed
        end
        if (arguments.key?(:record) || arguments.key?(:replay)) && !(@load_status == :ready && @pixel_primed)
          # Recording and replay start once the game is loaded and its first
          # frame is due, both at the same point; look again next frame.
          @argsv_processed = false
          return
        end
        if arguments.key? :record
          seed = arguments[:seed].is_a?(String) ? arguments[:seed].to_i : 100
          log_info "--record switch found. Recording will be started with a seed value of #{seed} (--seed).", "Engine"
          @record_switch = true
          @recording.start_recording seed
        elsif arguments.key? :replay
          file = arguments[:replay].is_a?(String) ? arguments[:replay] : "last_replay.txt"
          log_info "--replay switch found. Replay will be started using file [#{file}] (--replay FILENAME) " \
                   "with replay speed [#{@simulation_speed}] (--speed SPEED).", "Engine"
          @recording.quit_when_done = @unpaced
          started = @recording.start_replay file, @simulation_speed
          if started == false
            log_error "* ERROR:\nThe replay file =#{file}= could not be read.\n", "Engine"
            __end_unpaced_replay__ 1 if @unpaced
          end
        elsif arguments.key? :eval
          path = arguments[:eval].to_s
          log_info "--eval switch found. Executing code inside of #{path} before first tick executes.", "Engine"
          @eval_file = path
          raise "File does not exist: #{path}" unless @ffi_file.read(path)
          if arguments.key? :"no-tick"
            log_info "--no-tick switch found. Exiting.", "Engine"
            @eval_no_tick = true
            @no_tick = true
          end
        elsif arguments.key? :test
          path = arguments[:test].to_s
          log_info "--test switch found. Executing code inside of =#{path}=.", "Engine"
          @test_file = path
          @no_tick = true
        end
      end

      # The --eval and --test modes: load the file, then run it (and quit).
      def tick_argv
        if @eval_file && !@eval_done && __argv_file_loaded?(@eval_file)
          @eval_done = true
          request_quit if @eval_no_tick
        end
        if @test_file && !@test_done
          loaded = __argv_file_loaded? @test_file
          if loaded == :failed
            @test_done = true
            log_error "* ERROR:\nThe test file =#{@test_file}= could not be loaded; no test ran.\n", "Engine"
            @exit_status = 1
            request_quit
          elsif loaded
            @test_done = true
            @tests.start
            # A run with a failure (or a test that could not run) must not end as a success.
            @exit_status = 1 unless @tests.all_passed?
            request_quit
          end
        end
      end

      private

      # true once the file is loaded, :failed when the engine could not load it.
      def __argv_file_loaded? file
        record = @reload_list_history[file]
        unless record
          return :failed unless @ffi_file.path_exists file
          mark_ruby_file_for_reload file
          return false
        end
        return :failed if __load_failed? file
        record[:history].any? { |event| event[:event] == :reload_completed }
      end
    end

    # Writing and reading game state files. A state file holds the literal
    # text of the state (VEX::Serialize); reading one back parses those
    # literals and never runs the file as code.
    module SaveStateLoadState
      def serialize_state *args
        unless args.length == 1 || args.length == 2
          raise ArgumentError, "* ERROR:\n~serialize_state~ takes (file_name, state) or (state).\n"
        end
        file, state = args.length == 2 ? args : [nil, args[0]]
        state.__clear_nil_punning_counts__ if state.is_a? VEX::OpenEntity
        unreadable = []
        text = VEX::Serialize.to_text state, unreadable
        unless unreadable.empty?
          log "* WARNING:\nThe serialized state holds values that can't be read back (only Hash, Array, Symbol,\n" \
              "String, Integer, Float, true, false, nil and entities can):\n" +
              unreadable.first(10).map { |u| "** #{u[:path].inspect} (#{u[:class]})" }.join("\n") + "\n"
        end
        if file
          write_file file, text
          log_info "State with length of #{text.length} saved to file #{file}."
        end
        if text.length > 20000
          $serialize_state_serialization_too_large = true
          log VEX::Help.serialization_too_large
        end
        text
      end

      def deserialize_state value
        unless value.is_a? String
          raise ArgumentError, "* ERROR:\n~deserialize_state~ takes a file name or the serialized text (a String), " \
                               "not #{value.class}.\n"
        end
        text = value
        unless text.start_with?("{") || text.start_with?("[")
          content = read_file text
          if content
            text = content
          elsif [".txt", ".dat", ".rb"].any? { |ext| text.end_with? ext }
            return nil
          end
        end
        return nil if text.strip.empty?
        begin
          data = VEX::Serialize.parse text
          result = VEX::Entity.parse_serialization_data data
        rescue Exception => e
          raise "Failed to eval: #{text}. #{e}.\nSerialization data may be corrupt."
        end
        tick_count = data.is_a?(Hash) ? data[:tick_count] : nil
        Kernel.tick_count = tick_count if tick_count.is_a? Integer
        result
      end

      def save_state
        serialize_state "game_state_#{Time.now.to_i}.txt", @args.state
        serialize_state "game_state.txt", @args.state
      end

      def load_state
        state = deserialize_state "game_state.txt"
        return nil unless state
        state = VEX::OpenEntity.__from_attributes__ state if state.is_a? Hash
        unless state.is_a? VEX::OpenEntity
          raise "* ERROR:\ngame_state.txt does not hold a game state (it holds #{state.class}, not an entity).\n"
        end
        state.as_hash[:entity_id] ||= VEX::Entity.id!
        @args.state = state
        $state = state
      end
    end

    include CBridge
    include Deprecated
    include Hotload
    include FramerateDiagnostics
    include Framerate
    include Draw
    include DrawVR
    include VEX::Backup
    include AsyncRequire
    include Autocomplete
    include SaveStateLoadState
    include TextureAtlas
    include VEX::Notify
    include ProcessARGSV
    include DownloadStbRb
    include AutoTest
    include CheckRun

    # Two exports of the same exception this many global ticks apart or closer
    # are one: a bad primitive in a static collection fails every frame.
    EXCEPTION_REPEAT_WINDOW = 60

    # Frames fall due on the engine's 60 Hz grid. The engine reports that grid
    # in whole milliseconds, so the schedule is kept in sixtieths of a
    # millisecond, where a frame is exactly 1000 and nothing drifts however
    # long the game runs.
    FRAME_SIXTIETHS = 1000
    # How early a tick may come and still take its frame. Truncating its grid
    # to whole milliseconds makes the engine's ticks up to 1 ms early, it
    # restarts the grid 1 ms in the past on return from the background, and
    # the event handling before it reads the clock varies; 4 ms covers the
    # three together, while a tick 10 ms after an on-time frame (6.7 ms early)
    # is still refused.
    FRAME_EARLY_MS = 4
    # How far a tick may stray from the schedule before the schedule restarts
    # at it. Up to 15 frames behind, the engine's back-to-back catch-up ticks
    # make up the backlog one frame each: a slow tick, a full collection, a
    # texture load cost the game no time. Beyond that the player has already
    # seen the game stop (a long stall, the background, a debugger), and
    # running the missed frames at once would only make it jump. A game slower
    # than 60 Hz falls behind for good: every tick it gets simulates, and the
    # schedule restarts every quarter of a second. A clock that went back (the
    # engine's millisecond count wraps after 49 days) restarts it too.
    FRAME_RESYNC_MS = 250

    PLATFORM_TAGS = {
      "Mac OS X" => [:desktop, :macos, :osx, :mac, :macosx],
      "Windows" => [:desktop, :windows, :win],
      "Linux" => [:desktop, :linux, :nix],
      "Emscripten" => [:web, :wasm, :html, :emscripten],
      "iOS" => [:mobile, :ios],
      "Android" => [:mobile, :android],
      "Steam Deck" => [:steamdeck, :steam_deck]
    }

    attr_reader :platform, :production, :vrmode, :logical_width, :logical_height, :argv, :binary_path,
                :orientation, :remote_hotload_enabled, :args, :console, :recording, :tests,
                :ffi_file, :ffi_misc, :ffi_mrb, :ffi_draw, :scheduled_callbacks, :pending_http_requests,
                :development_mode, :exit_status
    attr_accessor :simulation_speed, :paused

    def initialize platform, production, vrmode, logical_width, logical_height, argv, binary_path, orientation,
                   remote_hotload_enabled
      @platform = platform
      @production = production
      @vrmode = vrmode
      @logical_width = logical_width
      @logical_height = logical_height
      @argv = argv.to_s.delete("\0").strip
      @binary_path = binary_path
      @orientation = orientation
      @remote_hotload_enabled = remote_hotload_enabled

      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new

      @quit_requested = false
      # What the process ends with: 0, or 1 when a --test run had a failure.
      @exit_status = 0
      @paused = false
      @no_tick = false
      @load_status = :marrowlark_started
      @simulation_speed = 1
      @gc_mode = :generational
      @argv_simulation_speed = 1
      @slowmo_factor = 1
      @slowmo_factor_debounce = nil
      @scheduled_callbacks = {}
      @pending_http_requests = []
      @log_level = :on
      @cursor_shown = true
      @last_reset_global_at = -1

      @reload_list = []
      @reload_list_history = {}
      @reload_debounce = 0
      @is_reloading = false
      @exception_occured = false
      @file_mtimes = {}
      @hotload_if_needed = 0
      @mailbox_if_needed = 0
      @suppress_mailbox = true
      @required_files = []
      @files_reloaded = []
      @reloaded_files = []

      # --replay FILE --fast: headless and unpaced, ending with the replay.
      @unpaced = cli_arguments.key?(:replay) && cli_arguments.key?(:fast)

      top_level = @ffi_file.read "lark/top_level.rb"
      @development_mode = !top_level.nil? && !top_level.empty?

      $vex ||= self
      $runtime ||= self
      $cvars ||= {}
      $nil_punning_disabled = false if $nil_punning_disabled.nil?
      @console = VEX::Console.new
      @recording = VEX::Recording.new self
      @controller_config = VEX::Controller::Config.new self
      @args = VEX::Args.new self, @recording
      @tests = VEX::Tests.new
      @api = VEX::Api.new self
      $console ||= @console
      $recording ||= @recording
      $replay ||= VEX::Replay
      $args ||= @args
      $state ||= @args.state
      $grid ||= @args.grid
      $geometry ||= VEX::Geometry
      $tests ||= @tests
      $fn ||= VEX::Fn
      $api ||= @api
      $layout ||= @args.layout
      $log ||= VEX::Log
      $inputs ||= @args.inputs
      $outputs ||= @args.outputs
      $audio ||= @args.audio

      set_rng Time.now.to_i
      reset_framerate_calculation
      register_cvar "devserver.port", "The TCP port that the dev server listens on", "uint", "9001"
      if @development_mode
        log_warn "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE.", "Engine"
        $warn_array_primitives = true
      end
      __shadow_top_level_methods__
    end

    def inspect
      "#<VEX::Runtime #{@platform} #{@logical_width}x#{@logical_height} #{@load_status}>"
    end

    def to_s
      inspect
    end

    # --- the frame ----------------------------------------------------------

    # How garbage is collected from frame to frame. :generational (the
    # default): at the start of every frame the collector finishes a cycle,
    # which is a minor collection (the objects made since the last one and the
    # old ones written to since) unless the old objects have grown enough to
    # call for a major one; a game's state that lives on untouched costs
    # nothing per frame. :full: a full collection at the start of every frame,
    # whose cost grows with everything the game keeps alive.
    GC_MODES = %i[generational full].freeze

    attr_reader :gc_mode

    def gc_mode= mode
      unless GC_MODES.include? mode
        raise ArgumentError, "* ERROR: gc_mode = #{mode.inspect}: expected one of #{GC_MODES.map(&:inspect).join(', ')}."
      end
      @gc_mode = mode
    end

    def __sdl_tick__ sdl_tick
      @gc_mode == :full ? GC.start : GC.finish_cycle
      @sdl_tick = sdl_tick
      return nil unless __frame_due__ sdl_tick
      tick_argv
      return nil if @no_tick
      result = __sdl_tick__simulation__
      if @simulation_speed && @simulation_speed != 1
        (@simulation_speed - 1).abs.times { result = __sdl_tick__simulation__ }
      end
      @last_sdl_tick = sdl_tick
      result
    rescue Exception => e
      __handle_exception__ e
      nil
    end

    # Whether this engine tick simulates, taking its slot of the schedule when
    # it does: one slot per tick at most, so a backlog is worked off by the
    # engine's catch-up ticks and never in one call.
    def __frame_due__ sdl_tick
      # An unpaced replay or check run simulates a frame every engine tick, as fast as they come.
      return true if @unpaced || check_run?
      now = sdl_tick * 60
      unless @next_frame_due
        # The first tick only starts the schedule.
        @last_sdl_tick = sdl_tick
        @next_frame_due = now + FRAME_SIXTIETHS
        return false
      end
      if (now - @next_frame_due).abs > FRAME_RESYNC_MS * 60
        @next_frame_due = now
      elsif now < @next_frame_due - FRAME_EARLY_MS * 60
        return false
      end
      @next_frame_due += FRAME_SIXTIETHS
      true
    end

    def __sdl_tick__simulation__
      @reload_clock = (@reload_clock || 0) + 1
      load_main_rb
      process_load_status
      tick_hotload
      tick_auto_test
      process_argsv
      result = calc_wrapper
      if @main_rb_load_exception && @args.tick_count == 0
        failure = @main_rb_load_exception
        @main_rb_load_exception = nil
        raise "** Failed to reload #{failure[:file]}.\n#{failure[:error]}\n\n"
      end
      result
    ensure
      __check_run_frame__
    end

    def calc_wrapper
      if @slowmo_factor != 1
        @slowmo_factor_debounce ||= @slowmo_factor
        @slowmo_factor_debounce -= 1 if @slowmo_factor_debounce > 0
        @slowmo_factor_debounce = nil if @slowmo_factor_debounce == 0
      end
      tick_vex_engine_before
      result = tick_usr_engine
      tick_vex_engine_after
      # A speed set for one frame lasts one frame; the command line's lasts.
      @simulation_speed = @argv_simulation_speed unless @recording.is_replaying?
      result
    end

    def skip_tick_usr_engine?
      @paused || @no_tick || @controller_config.should_tick? || !@slowmo_factor_debounce.nil? ||
        @load_status != :ready || @is_reloading || @reload_debounce > 0
    end

    def tick_vex_engine_before
      VEX::NilPunning.clear
      skipping = skip_tick_usr_engine?
      @recording.stage_replay_values unless skipping
      clear_draw_passes
      @args.inputs.keyboard.before_tick unless @slowmo_factor_debounce
      @args.inputs.http_requests = @pending_http_requests.dup
      Kernel.global_tick_count += 1 if @load_status == :ready
      tick_console
      tick_notification
      tick_download_stb_rb
      unless @platform == "iOS" || @platform == "Steam Deck" || @controller_config.disabled || Kernel.tick_count < 0
        @controller_config.tick @args
      end
      @recording.tick unless skipping
      @args.state.__touched__ = false
      tick_remote_hotload_client
      return if skipping
      Kernel.tick_count += 1
      @args.state.tick_count = Kernel.tick_count
      callback = @scheduled_callbacks.delete Kernel.tick_count
      callback.arity == 0 ? callback.call : callback.call(@args) if callback
    end

    def tick_usr_engine
      return nil if skip_tick_usr_engine?
      @slowmo_invoked = false
      $perf_counter_outputs_push_count = 0
      $perf_counter_primitive_is_array = 0
      if @reset_next_tick_flag
        @reset_next_tick_flag = false
        __reset__ @reset_next_tick_rng_override, seed: @reset_next_tick_seed
      end
      result = nil
      if @args.state.tick_count == 0 && !@pixel_primed
        __prime__
      else
        result = tick_core
      end
      if !@slowmo_invoked && @slowmo_factor != 1
        __show__ "Simulation loop has been returned to 60 fps."
        @slowmo_factor = 1
        @slowmo_factor_debounce = nil
      end
      result
    end

    def tick_core
      @is_inside_tick = true
      __check_run_game_ticked__ if Kernel.tick_count >= 0
      result = $top_level.tick @args if Kernel.tick_count >= 0
      @is_inside_tick = false
      result
    ensure
      # A nil read in this frame must not catch a nil message of another.
      VEX::NilPunning.clear
    end

    def tick_vex_engine_after
      @api.tick @args
      check_framerate
      __flush_primitive_mistakes__
      @args.outputs.target = nil
      @args.passes << @args.outputs
      @args.passes.each(&:tick)
      expired = @pending_http_requests.select { |request| request.ignore_tick_count <= Kernel.tick_count }
      expired.each(&:reject)
      @args.audio = {} unless @args.audio.is_a? Hash
      migrate_legacy_sounds
      unless @slowmo_factor_debounce
        @args.inputs.keyboard.after_tick
        @args.inputs.clear_frame
      end
      @files_reloaded = []
      @reloaded_files = []
      if Kernel.global_tick_count == 1 && !@server_started
        start_server! port: __cvar_value__("devserver.port", 9001), enable_in_prod: false
      end
      @args.inputs.touch.each_value { |finger| finger.first_tick_down = false }
      @args.temp_state.clear!
      VEX::NilPunning.clear
    end

    # The runtime's own first frame: a white render target named :pixel that
    # sprites of path :pixel draw from.
    def __prime__
      pixel = @args.outputs[:pixel]
      pixel.transient = false
      pixel.width = 1280
      pixel.height = 1280
      pixel.solids << { x: 0, y: 0, w: 1280, h: 1280, r: 255, g: 255, b: 255 }
      @args.outputs.sprites << { x: 0, y: 0, w: 1, h: 1, path: :pixel }
      Kernel.global_tick_count = -1
      Kernel.tick_count = -1
      @pixel_primed = true
      nil
    end

    def clear_draw_passes
      passes = [@args.outputs] + @args.passes
      passes.uniq.each do |pass|
        pass.target = nil
        pass.width = nil
        pass.height = nil
        pass.clear_non_static unless @slowmo_factor_debounce
        pass.reserved.clear
      end
      @args.passes.clear
      @args.render_targets.clear
      @args.pixel_arrays.clear
    end

    def inside_tick?
      !!@is_inside_tick
    end

    def seed
      @seed
    end

    def load_status
      @load_status
    end

    # --- pausing, resetting, slow motion, quitting ----------------------------

    def pause!
      reset_framerate_calculation
      @paused = true
    end

    def unpause!
      clear_draw_passes
      reset_framerate_calculation
      @paused = false
    end

    def paused?
      !!@paused
    end

    def reset rng_override = nil, seed: @seed, include_sprites: true
      return nil if Kernel.tick_count <= 0 && !@paused
      __reset__ rng_override, seed: seed, include_sprites: include_sprites
    end

    def reset_next_tick rng_override = nil, seed: @seed
      @reset_next_tick_flag = true
      @reset_next_tick_rng_override = rng_override
      @reset_next_tick_seed = seed
      nil
    end

    def reset_state
      state = @args.state
      hash = state.as_hash
      hash.clear
      hash[:entity_id] = VEX::Entity.id!
      hash[:entity_keys_by_ref] = {}
      state.__clear_nil_punning_counts__
      state
    end

    # Nil punning is on unless switched off; the switch is refused inside
    # the game's tick, where half a frame would run under each setting.
    def disable_nil_punning!
      __switch_nil_punning__ :disable_nil_punning!, true
    end

    def enable_nil_punning!
      __switch_nil_punning__ :enable_nil_punning!, false
    end

    def nil_punning_enabled?
      !$nil_punning_disabled
    end

    def __reset__ rng_override = nil, seed: nil, include_sprites: true
      return nil if @reset_at_global_tick == Kernel.global_tick_count
      @reset_at_global_tick = Kernel.global_tick_count
      $warn_array_primitives = false
      $array_primitive_locations = {}
      VEX::NilPunning.clear unless $nil_punning_disabled
      reset_framerate_calculation
      VEX::Entity.strict_entities.clear
      VEX::Trace.untrace_classes!
      mark_ruby_file_for_reload "app/main.rb" if @load_status == :ready && Kernel.global_tick_count > 1000
      if @args
        reset_state
        reset_sprites suppress_logging: true if include_sprites
        Kernel.tick_count = -1
        @args.reset
        clear_draw_passes
        $top_level.reset if $top_level.respond_to? :reset
      end
      @paused = false
      show_cursor
      @console.hide
      @console.forget_toasts
      set_rng(seed || rng_override || Time.now.to_i)
      @framerate_pin = nil
      @args.inputs.keyboard.clear
      @args.grid.origin_bottom_left!
      if @is_inside_tick
        @last_reset_global_at = Kernel.global_tick_count
        @last_reset_caller = caller
      end
      VEX::Entity.__reset_id__!
      # The emptied state takes the first id of the new count, so no later
      # entity shares its id.
      @args.state.as_hash[:entity_id] = VEX::Entity.id! if @args
      nil
    end

    def slowmo! factor, should_notify = true
      factor = factor.to_i
      factor = 1 if factor < 1
      @slowmo_invoked = true
      return nil if factor == @slowmo_factor
      if factor != 1
        message = "Simulation loop slowed down to #{60 / factor} fps. ~args.vex.slowmo! #{factor}~"
        notify! message if should_notify
        log_info message
      else
        log_info "~def tick args~ SlowMo factor has been set to normal speed."
      end
      @slowmo_factor = factor
      @slowmo_factor_debounce = nil
    end

    def set_rng value
      if @recording.is_recording? || @recording.is_replaying?
        log_info "* WARNING:\nAttempting to set the RNG was ignored because you are either in record or replay mode.\n\n"
        return nil
      end
      @seed = value
      srand value
      log_debug "RNG seed has been set to #{value}."
      value
    end

    def request_quit
      log_info "* INFO: Quit requested (#{Kernel.global_tick_count}).", "Engine"
      @quit_requested = true
    end

    def quit_requested?
      @quit_requested
    end

    def quit!
      @console.save_history
      if @record_switch && @recording.is_recording?
        # Quitting a --record session keeps what was recorded.
        @recording.stop_recording "replay_#{Time.now.to_i}.txt"
      end
      nil
    end

    # A full reset for starting and ending recordings and replays: always
    # done (even twice in one frame), with the generator seeded by `seed`
    # (the current seed when nil) while neither runs.
    def __recording_reset__ seed
      seed ||= @seed
      @reset_at_global_tick = nil
      __reset__ nil, seed: seed
      @seed = seed
      srand seed
      # No input carries over: what the game sees comes from the recording.
      inputs = @args.inputs
      inputs.clear
      inputs.text.clear
      mouse = inputs.mouse
      mouse.x = 0
      mouse.y = 0
      mouse.previous_x = nil
      mouse.previous_y = nil
      nil
    end

    def unpaced?
      !!@unpaced
    end

    # The unpaced replay came to its end: the program ends with it.
    def __replay_finished__
      __end_unpaced_replay__ 0
    end

    def __end_unpaced_replay__ status
      @exit_status = status if @exit_status == 0
      # The frame that ends the replay runs no more of the game.
      @no_tick = true
      request_quit
      nil
    end

    def __switch_nil_punning__ method, disabled
      if @is_inside_tick
        raise "* ERROR:\n~$vex.#{method}~ can only be called outside of ~tick~ (in ~boot~, or from the Console).\n"
      end
      VEX::NilPunning.clear
      $nil_punning_disabled = disabled
      nil
    end

    def schedule_callback tick_count, &block
      if @scheduled_callbacks.key? tick_count
        raise "Callback has already been scheduled for tick #{tick_count}. " \
              "If you meant to do this, execute $vex.scheduled_callbacks.clear first."
      end
      @scheduled_callbacks[tick_count] = block
    end

    # --- exceptions -----------------------------------------------------------

    def __handle_exception__ e
      @last_tick_exception_at = Kernel.global_tick_count
      __check_run_raised__
      if @unpaced && !@quit_requested
        # An unpaced replay checks a recorded run: the game raising fails it.
        log_error "* ERROR:\nThe game raised during the replay (#{Kernel.global_tick_count}, #{Kernel.tick_count}):\n#{e.inspect}\n", "Engine"
        __end_unpaced_replay__ 1
      end
      @is_inside_tick = false
      text = __format_exception__ e
      unless __repeated_exception__? text
        log_info "Game state and exception will be written to logs/exceptions/game_state_#{@args.state.tick_count}.txt " \
                 "and logs/exceptions/current.txt."
        __export_exception__ text
      end
      pause!
    rescue Exception => handler_error
      # Reporting must never fail the frame; the raw texts still reach the log.
      log_error "#{e.inspect}\n#{handler_error.inspect}"
      @paused = true
    end

    def __draw_failed__ e
      __handle_exception__ e
      nil
    end

    def __format_exception__ e, inner_exception = nil, class_note = ""
      message = e.to_s
      backtrace = e.__backtrace_to_org__
      # The file whose own top level raised is not one that failed to load before it.
      if message.include?("uninitialized constant") &&
         @reload_list_history.any? { |path, r| path != @loading_file && (r[:current].nil? || r[:current][:event] != :reload_completed) }
        "* RELOAD EXCEPTION: ~require~ order might not be valid.\n" \
        "Files loaded with ~require~ are loaded one after another between frames, not at the\n" \
        "moment ~require~ is called. A constant used at the top level of a file must come from a\n" \
        "file required before it. A layout that always works:\n\n" \
        "#+begin_src ruby\n  # app/main.rb\n  require \"app/player.rb\"\n  require \"app/enemies.rb\"\n  require \"app/tick.rb\"\n#+end_src\n\n" \
        "where app/tick.rb, required last, defines ~tick~.\n\n" \
        "* EXCEPTION: #{message}\n" \
        "** NOTE: See explanation above for a possible fix to this error.\n" \
        "The full text for this exception is located in =./logs/exceptions/current.txt= and =./logs/log.txt= if you\n" \
        "do not want to read it within the Console.\n" \
        "#{backtrace}\n"
      elsif inner_exception
        "* EXCEPTION:\n#{message}\n* INNER EXCEPTION: #{inner_exception}\n#{class_note}"
      elsif @last_reset_global_at != -1 && Kernel.global_tick_count - @last_reset_global_at <= 2
        "* EXCEPTION POSSIBLY CAUSED BY CALLING ~vex.reset~: maybe use ~$vex.reset_next_tick~ instead.\n" \
        "An exception occurred soon after ~$vex.reset~ was invoked.\n" \
        "** Remedies\n" \
        "- Call ~$vex.reset_next_tick~ instead, so the reset happens before the next frame's ~tick~.\n" \
        "- Set the state's defaults again right after calling ~$vex.reset~.\n" \
        "- Initialise the game in a function of its own and call it after the reset.\n" \
        "* EXCEPTION THROWN:\n#{message}\n#{backtrace}\n\n" \
        "* Backtrace ~$vex.reset~ last invocation:\n" + (@last_reset_caller || []).map { |line| "** #{line}" }.join("\n")
      elsif (traced = VEX::Trace.last_method)
        "* ERROR:\n#{message}\n** Method: #{traced}\n** Call Stack:\n" +
          ($trace_history || []).map { |name, text| "*** #{name}(#{text})" }.join("\n") + "\n"
      elsif class_note.empty? && !message.include?("\n")
        "* EXCEPTION: #{message}\n#{backtrace}"
      elsif message.start_with?("*")
        # A text that has its own heading ("* ERROR: ...") keeps it as its first line.
        "#{message.rstrip}#{class_note}\n#{backtrace}"
      else
        "* EXCEPTION:\n#{message}#{class_note}\n#{backtrace}"
      end
    end

    def __pretty_print_exception__ e, inner_exception = nil, class_note = ""
      text = __format_exception__ e, inner_exception, class_note
      log "#{text.rstrip} (#{Kernel.global_tick_count})"
      log_info "Trace data exported to logs/trace.txt." if VEX::Trace.last_method
      text
    end

    def pretty_print_exception_and_export! e, comments = nil
      __export_exception__ __format_exception__(e), comments
    end

    def __repeated_exception__? text
      now = Kernel.global_tick_count
      repeated = text == @last_exception_text && (now - @last_exception_seen_at).abs <= EXCEPTION_REPEAT_WINDOW
      @last_exception_text = text
      @last_exception_seen_at = now
      repeated
    end

    def __export_exception__ text, comments = nil
      log "#{text.rstrip} (#{Kernel.global_tick_count})"
      log_info "Trace data exported to logs/trace.txt." if VEX::Trace.last_method
      begin
        body = text.split("\n").map { |line| "# #{line}" }.join("\n") + "\n\nGame State:\n#{@args.serialize}"
        ["logs/exceptions/current.txt", "logs/exceptions/game_state_#{@args.state.tick_count}.txt"].each do |file|
          raise "writing #{file} failed" unless @ffi_file.write_root file, body
        end
      rescue Exception => export_error
        log "* ERROR:\nExporting the game state failed:\n\nExport exception: #{export_error}.\n\n" \
            "Original comments: #{comments || "(none)"}.\n\n" \
            "If the export exception above looks confusing, you should let Marrowlark know about this error.\n\n"
      end
      @exception_occured = true
      show_console(@is_reloading ? :exception_on_load : :exception)
      unless @console.command_set_at == Kernel.global_tick_count
        docs = text.split("** docs: ", 2)[1]
        @console.set_command docs ? docs.split("\n")[0] : "$vex.reset seed: #{@seed}", @console.show_reason
      end
      text
    end

    # --- console --------------------------------------------------------------

    def show_console reason = nil
      @console.show reason
    end

    def hide_console
      @console.hide
    end

    def enable_console
      @console.enable
    end

    def disable_console
      @console.disable
    end

    # The screen that maps unknown joysticks; a game that configures devices
    # itself turns it off.
    attr_reader :controller_config

    def disable_controller_config!
      @controller_config.disabled = true
    end

    def enable_controller_config!
      @controller_config.disabled = false
    end

    def tick_console
      @console.tick @args unless take_screenshot
    end

    # --- files ----------------------------------------------------------------

    def read_file name
      @ffi_file.read name
    rescue Exception => e
      raise "* ERROR:\n~$vex.read_file~ for #{name} failed.\n#{e}\n"
    end

    def write_file name, text
      __file_written__ name
      @ffi_file.write name, text.to_s
    rescue Exception => e
      raise "* ERROR:\n~$vex.write_file~ for #{name} failed.\n#{e}\n"
    end

    def append_file name, text
      __file_written__ name
      @ffi_file.append name, text.to_s
    rescue Exception => e
      raise "* ERROR:\n~$vex.append_file~ for #{name} failed.\n#{e}\n"
    end

    def write_file_root name, text
      __file_written__ name
      @ffi_file.write_root name, text.to_s
    end

    def append_file_root name, text
      __file_written__ name
      @ffi_file.append_root name, text.to_s
    end

    def list_files directory
      @ffi_file.list __game_relative__(directory)
    end

    def stat_file path
      @ffi_file.stat __game_relative__(path)
    end

    def delete_file path
      @ffi_file.delete __game_relative__(path)
    end

    def delete_file_if_exist path
      path = __game_relative__ path
      @ffi_file.delete path if @ffi_file.path_exists path
    end

    def delete_file_if_exist? path
      delete_file_if_exist path
    end

    def get_base_dir
      @ffi_file.get_base_dir
    end

    def get_game_dir
      @ffi_file.get_game_dir
    end

    def game_directory
      get_game_dir
    end

    def get_relative_game_dir
      base = get_base_dir
      game = get_game_dir
      game.start_with?(base) ? game[base.length..-1].to_s.sub("/", "") : game
    end

    def load_image name
      @ffi_file.load_image name
    end

    def get_pixels path
      @ffi_file.load_image path
    end

    # --- parsing and HTTP -------------------------------------------------------

    def parse_json text
      @ffi_misc.parse_json text
    end

    def parse_json_file name
      @ffi_misc.parse_json_file name
    end

    def parse_xml text, strip_content = true
      @ffi_misc.parse_xml text, strip_content
    end

    def parse_xml_file name, strip_content = true
      @ffi_misc.parse_xml_file name, strip_content
    end

    def http_get url, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_get(callbacks, url, extra_headers)
    end

    def http_head url, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_head(callbacks, url, extra_headers)
    end

    def http_post url, form_fields = nil, extra_headers = nil
      fields = form_fields.is_a?(Hash) ? form_fields.flat_map { |k, v| [k.to_s, v.to_s] } : nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_post(callbacks, url, extra_headers, fields)
    end

    def http_post_body url, body, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_post_body(callbacks, url, extra_headers, body)
    end

    def http_put url, file_name, extra_headers = nil
      callbacks = HTTPCallbacks.new
      callbacks.ready @ffi_misc.http_put(callbacks, url, extra_headers, file_name)
    end

    def http_respond request, handle, code, body, headers
      @pending_http_requests.delete request
      return nil unless handle
      lines = headers.map { |name, value| "#{name}: #{value}" }
      @ffi_misc.http_respond handle, code, body, lines
    end

    def start_server! opts = {}
      return nil unless @load_status == :ready && !@server_started
      return nil if @production && !opts[:enable_in_prod]
      @server_started = true
      @ffi_misc.httpserver_init((opts[:port] || __cvar_value__("devserver.port", 9001)).to_i)
    end

    # --- logging ----------------------------------------------------------------

    def __log__ subsystem, level, str
      @ffi_misc.log subsystem, level, str.to_s.delete("\0")
    end

    def log_spam str, subsystem = nil
      __log__ subsystem, 0, str
    end

    def log_debug str, subsystem = nil
      __log__ subsystem, 1, str
    end

    def log_info str, subsystem = nil
      __log__ subsystem, 2, str
    end

    def log_warn str, subsystem = nil
      __log__ subsystem, 3, str
    end

    def log_error str, subsystem = nil
      __log__ subsystem, 4, str
    end

    def log_unfiltered str, subsystem = nil
      __log__ subsystem, 2147483646, str
    end

    def log obj, sender = nil, subsystem = nil
      if sender.nil? || (sender == VEX::Log && @log_level == :on)
        log_info obj, subsystem
      end
      nil
    end

    def log_level
      @log_level ||= :on
    end

    def log_levels
      [:on, :off]
    end

    def log_level= value
      unless value == :on || value == :off
        @log_level = :on
        return nil
      end
      return if value == log_level
      log_important "* IMPORTANT: Log level has been changed to: [#{value}] from [#{log_level}]."
      @log_level = value
    end

    # --- window, cursor, rendering ------------------------------------------------

    def show_cursor
      @cursor_shown = true
      @ffi_draw.toggle_cursor true
    end

    def hide_cursor
      @cursor_shown = false
      @ffi_draw.toggle_cursor false
    end

    def cursor_shown?
      @cursor_shown
    end

    def set_system_cursor type
      @ffi_draw.set_system_cursor type.to_s
    end

    def set_cursor file, hot_x = 0, hot_y = 0
      @ffi_draw.set_cursor file, hot_x, hot_y
    end

    # true grabs the mouse, false or nil lets it go; an Integer is the mode itself.
    def set_mouse_grab value
      mode = value.is_a?(Integer) ? value : (value ? 1 : 0)
      @args.inputs.mouse.grab_mode = mode
      @ffi_draw.set_mouse_grab mode
    end

    def set_window_fullscreen enable = true
      @window_fullscreen = enable
      @ffi_draw.toggle_fullscreen enable
    end

    def window_fullscreen?
      !!@window_fullscreen
    end

    def set_window_scale scale
      @ffi_draw.set_window_scale scale
    end

    def openurl url
      @ffi_draw.openurl url.to_s
    end

    def open_game_dir
      openurl "file://#{get_game_dir}"
    end

    # The guide is built beside the executable (docs/index.html there).
    def open_docs
      openurl "file://#{@ffi_file.get_install_dir}/docs/index.html"
    end

    def reset_sprite path
      @ffi_draw.unload_sprite path
    end

    def reset_sprites directory: nil, indentation: 1, suppress_logging: false
      return nil if Kernel.global_tick_count < 1
      directory ||= __cvar_value__("game_metadata.sprites_directory", "sprites")
      __each_file__(directory) do |path|
        log_info "#{" " * indentation}Unloading #{path}." unless suppress_logging
        @ffi_draw.unload_sprite path
      end
      nil
    end

    def calcstringbox str, size_enum = 0, font = "font.ttf"
      @ffi_misc.calcstringbox str.to_s, size_enum, font
    end

    def calcspritebox path
      @ffi_misc.calcspritebox path
    end

    def simulate_render_targets_reset
      @ffi_draw.simulate_render_targets_reset
    end

    def simulate_render_device_reset
      @ffi_draw.simulate_render_device_reset
    end

    # --- platform -------------------------------------------------------------------

    def platform? value
      return value == @platform if value.is_a? String
      (PLATFORM_TAGS[@platform] || []).include? value
    end

    def production?
      !!@production
    end

    def version
      VEX_VERSION
    end

    def dlopen name
      @ffi_misc.vex_dlopen name
    end

    def register_cvar name, description, type, default
      @ffi_misc.cvar_register name, description, type.to_s, default.to_s
    end

    private

    def __show__ message
      notify! message
      log_info message
    end

    def __cvar_value__ name, default
      value = @ffi_misc.cvar_get name
      value.nil? ? default : value
    end

    # Paths inside the game directory, given whole, become relative to it.
    def __game_relative__ path
      return path unless path.is_a? String
      game = get_game_dir
      return path unless game && !game.empty?
      return "" if path == game
      prefix = game.end_with?("/") ? game : "#{game}/"
      path.start_with?(prefix) ? path[prefix.length..-1] : path
    end

    def __file_written__ name
      @mailbox_written = true if name.to_s.include? "mailbox.rb"
    end

    def __each_file__ directory, &block
      @ffi_file.list(directory).each do |name|
        path = "#{directory}/#{name}"
        stat = @ffi_file.stat path
        next unless stat
        stat[:file_type] == :directory ? __each_file__(path, &block) : block.call(path)
      end
    end

    # The audio table (args.audio) that the engine plays from every frame.
    def audio
      @args.audio
    end

    # Plays a sound file once.
    def queue_sound path
      (@sound_queue ||= []) << [path, 0, 0]
      nil
    end

    # Plays a music file (repeated when asked); the music already playing is not restarted.
    def queue_music path, repeat
      return nil if path == @current_music
      (@sound_queue ||= []) << [path, 1, repeat ? 1 : 0]
      @current_music = path
      nil
    end

    # Stops the music started by queue_music.
    def stop_music
      (@sound_queue ||= []) << ["", 2, 0]
      @current_music = nil
      nil
    end

    # Legacy sound requests (outputs.sounds, queue_sound, queue_music,
    # stop_music) become entries of the audio table.
    def migrate_legacy_sounds
      @args.passes.each do |pass|
        list = pass.instance_variable_get(:@sounds)
        list.each do |sound|
          path = (sound.is_a?(VEX::Sound) ? sound.path : sound).to_s
          if path.end_with? ".wav"
            queue_sound path
          elsif path.end_with?(".ogg") || path.end_with?(".mp3")
            queue_music path, true
          end
        end
        list.clear
      end
      requests = @sound_queue || []
      @sound_queue = []
      requests.each do |path, type, repeat|
        case type
        when 0
          @sound_counter = (@sound_counter || 0) + 1
          @args.audio["VEX_LEGACY_AUDIO_API_SOUND_#{@sound_counter}".to_sym] = { input: path }
        when 1
          @args.audio[:VEX_LEGACY_AUDIO_API_MUSIC] = { input: path, looping: repeat != 0 }
        when 2
          @args.audio.delete :VEX_LEGACY_AUDIO_API_MUSIC
        end
      end
    end

    # A game's top-level method is a method of every object; the entity and
    # Hash attribute readers of the same name must still answer on those.
    # Methods Object already has when the runtime starts (the library's own)
    # are left alone, also when a library file is reloaded.
    def __shadow_top_level_methods__
      return if Object.respond_to? :__vex_top_level_shadowing__
      known = {}
      Object.instance_methods.each { |name| known[name] = true }
      Object.define_singleton_method(:__vex_top_level_shadowing__) { known }

      def Object.method_added name
        return unless equal? Object
        return if __vex_top_level_shadowing__[name]
        return if [:initialize, :method_missing, :respond_to_missing?].include?(name) || name.to_s.start_with?("__")
        VEX::OpenEntity.__shadow_top_level_method__ name
        Hash.__shadow_top_level_method__ name
        NilClass.__shadow_top_level_method__ name
        VEX::Args.__shadow_top_level_method__ name
      end
    end
  end
end

VEXRuntime = VEX::Runtime
VEX_VERSION = "4.17"
