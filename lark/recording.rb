module VEX
  # Input recording and replay. A recording starts with a full reset and a
  # fixed random seed and keeps every input event the bridge methods receive,
  # with the game frame it arrived after; a replay resets with the same seed
  # and feeds the events back through the same bridge methods in the same
  # frames, ignoring live input.
  #
  # An entry is [name, value_1, value_2, value_count, order, tick_count], or
  # [name, value_1, value_2, value_3, 3, order, tick_count]: tick_count is
  # Kernel.tick_count when the event arrived, that is the game frame that ran
  # last, so the game sees the event in frame tick_count + 1. A replay feeds
  # the events of tick_count just before that frame, whatever way it was
  # started.
  class Recording
    REPLAY_VERSION = "replay_version 2.0"

    # The bridge methods a replay file may name, and how many values each takes.
    REPLAYABLE = begin
      names = {
        key_down_raw: 2, key_up_raw: 2, mouse_move: 2, mouse_button_pressed: 1, mouse_button_up: 1,
        mouse_wheel: 3, finger_down: 3, finger_move: 3, finger_up: 1, textinput: 1
      }
      [:down, :held, :up].each do |event|
        [:one, :two, :three, :four].each { |word| names["key_#{event}_player_#{word}".to_sym] = 1 }
      end
      [:left_analog_x, :left_analog_y, :right_analog_x, :right_analog_y].each do |axis|
        (1..4).each { |n| names["#{axis}_player_#{n}".to_sym] = 1 }
      end
      names
    end

    # Global ticks within which an event counts as recent.
    RECENT = 5

    attr_reader :seed_number, :input_history, :global_input_order, :replay_file_name, :replay_started_at,
                :replay_stopped_at, :replay_completed_at, :recording_stopped_at, :replay_data, :replay_speed,
                :stopped_at, :recorded_at, :replay_tick_count
    attr_accessor :on_replay_tick, :on_recording_tick, :on_replay_completed_successfully,
                  # Set by the unpaced command-line replay: end the program when the replay ends.
                  :quit_when_done

    def initialize runtime
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @input_history = []
      @global_input_order = 1
      @replay_data = {}
    end

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def replay_recently_started?
      __recent? @replay_started_at
    end

    def replay_recently_stopped?
      __recent? @replay_stopped_at
    end

    def replay_recently_completed?
      __recent? @replay_completed_at
    end

    def recording_recently_completed?
      __recent? @recording_stopped_at
    end

    # --- recording ---------------------------------------------------------

    def start_recording seed_number = nil
      unless seed_number.is_a?(Numeric)
        log "* ERROR:\n" \
            "To start recording, you must provide an integer value to\n" \
            "seed random number generation.\n"
        __console_command__ "$recording.start SEED_NUMBER"
        return nil
      end
      if @is_recording
        log "* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n"
        __console_command__ "$recording.cancel"
        return nil
      end
      if @is_replaying
        log "* ERROR:\nYou are currently replaying a recording, first stop the replay.\n"
        return nil
      end
      seed = seed_number.to_i
      log "Recording has begun with RNG seed value set to #{seed}.\n" \
          "To stop recording use stop_recording(filename).\n" \
          "The recording will stop without saving a file if a filename is nil.\n"
      __console_command__ "$recording.stop 'replay.txt'"
      @runtime.__recording_reset__ seed
      @is_recording = true
      @seed_number = seed
      @global_input_order = 1
      @input_history = []
      # Where the mouse is when the recording starts is the first input (at
      # tick -1: fed as the replay starts).
      mouse = @runtime.__last_raw_mouse__
      @runtime.mouse_move mouse[0], mouse[1] if mouse
      @runtime.notify! "Recording started. When completed, open the console to save it using " \
                       "$recording.stop FILE_NAME (or cancel).", 300
      true
    end

    def stop_recording file_name = nil
      unless file_name
        log "* ERROR:\n" \
            "To please specify a file name when calling:\n" \
            "$recording.stop FILE_NAME\n" \
            "\n" \
            "If you do NOT want to save the recording, call:\n" \
            "$recording.cancel\n"
        __console_command__ "$recording.stop 'replay.txt'"
        return nil
      end
      unless @is_recording
        log "You are not currently recording. Use start_recording(seed_number) to start recording."
        __console_command__ "$recording.start"
        return nil
      end
      file = file_name.to_s
      text = replay_text
      @runtime.write_file file, text
      @runtime.write_file "last_replay.txt", text
      log "The recording has been saved successfully at #{file}. " \
          "You can use start_replay(\"#{file}\") to replay the recording."
      __console_command__ "$replay.start '#{file}', speed: 1"
      __end_recording__
      @runtime.notify! "Recording saved to #{file}. To replay it: ~$replay.start \"#{file}\", speed: 1~.", 300
      log "You can run the replay later on startup using: ./marrowlark mygame --replay #{file}"
      @recording_stopped_at = Kernel.global_tick_count
      file
    end

    def cancel
      return nil unless @is_recording
      __end_recording__
      @runtime.notify! "Recording cancelled.", 300
      nil
    end

    alias start start_recording
    alias stop stop_recording
    alias cancel_recording cancel

    # The replay file of the recording so far.
    def replay_text
      lines = [REPLAY_VERSION, "stopped_at #{Kernel.tick_count}", "seed #{@seed_number}", "recorded_at #{Time.now}"]
      @input_history.each { |entry| lines << VEX::Recording.entry_text(entry) }
      lines.join("\n") + "\n"
    end

    def record_input_history name, *values
      return nil if @is_replaying || !@is_recording
      values = values.first(3)
      entry = if values.length == 3
                [name, values[0], values[1], values[2], 3, @global_input_order, Kernel.tick_count]
              else
                [name, values[0], values[1], values.length, @global_input_order, Kernel.tick_count]
              end
      @input_history << entry
      @global_input_order += 1
      nil
    end

    # --- replay ------------------------------------------------------------

    # start_replay(file_name, speed: 1); the speed may also come as a second
    # argument. (Read from the arguments: an optional parameter next to a
    # keyword one upsets this mruby.)
    def start_replay file_name = nil, *rest
      speed = VEX::Recording.speed_argument rest
      return nil if @replay_stopped_at && Kernel.global_tick_count - @replay_stopped_at <= RECENT &&
                    Kernel.global_tick_count >= @replay_stopped_at
      unless file_name
        log "* ERROR:\nPlease provide a file name to $recording.start.\n"
        __console_command__ "$replay.start 'replay.txt', speed: 1"
        return nil
      end
      file = file_name.to_s
      text = @runtime.ffi_file.read file
      return false unless text
      parsed = VEX::Recording.parse_replay text, file
      if @is_recording
        log "* ERROR:\nYou are currently recording, first stop (or cancel) the recording.\n"
        return nil
      end
      stop_replay_quietly if @is_replaying
      speed = speed.to_i
      speed = 1 if speed < 1
      speed = 60 if speed > 60
      @runtime.__recording_reset__ parsed[:seed]
      @replay_file_name = file
      @replay_data = parsed[:entries]
      @stopped_at = parsed[:stopped_at]
      @recorded_at = parsed[:recorded_at]
      @seed_number = parsed[:seed]
      @replay_speed = speed
      @replay_tick_count = 0
      @replay_completed_successfully = false
      @replay_started_at = Kernel.global_tick_count
      @is_replaying = true
      @runtime.simulation_speed = speed
      # Input recorded before the first frame (the mouse's starting place) is fed now.
      __feed__ @replay_data.delete(-1)
      log_info "Replay started =#{file}= speed: #{speed}. (#{Kernel.global_tick_count})"
      @runtime.notify! "Replay started =#{file}= speed: #{speed}.", 300
      true
    end

    def replay_next_tick file_name, *rest
      @replay_next_tick = { file: file_name, speed: VEX::Recording.speed_argument(rest) }
      nil
    end

    def stop_replay message = "Replay has been stopped."
      @runtime.simulation_speed = 1
      unless @is_replaying
        log "* ERROR:\nNo replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to start a replay.\n"
        __console_command__ "$replay.start 'replay.txt', speed: 1"
        return nil
      end
      log "#{message} (#{Kernel.global_tick_count})"
      stop_replay_quietly
      @runtime.notify! message, 300
      nil
    end

    # Before every simulated game frame while a replay runs: completes the
    # replay when the recorded run ended, otherwise feeds the events that
    # arrived live after the frame that ran last.
    def stage_replay_values
      return nil unless @is_replaying
      @replay_tick_count += 1
      now = Kernel.tick_count
      if now >= @stopped_at
        @replay_completed_successfully = true
        @on_replay_completed_successfully.call @runtime.args if @on_replay_completed_successfully
        @replay_completed_at = Kernel.global_tick_count
        stop_replay "Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter."
        @runtime.simulation_speed = 1
        @runtime.__replay_finished__ if @quit_when_done
        return nil
      end
      per_second = 60 * @replay_speed
      if Kernel.global_tick_count % per_second == 0
        log_info "Replay ends in #{(@stopped_at - now) / per_second} second(s). (#{Kernel.global_tick_count})"
      end
      __feed__ @replay_data[now]
      nil
    end

    def replay_completed_successfully?
      !!@replay_completed_successfully
    end

    # Once per frame, before the game's tick.
    def tick
      if @replay_next_tick && !@is_replaying
        request = @replay_next_tick
        @replay_next_tick = nil
        start_replay request[:file], request[:speed]
      end
      @on_replay_tick.call @runtime.args if @is_replaying && @on_replay_tick
      @on_recording_tick.call @runtime.args if @is_recording && @on_recording_tick
      nil
    end

    def serialize
      { recording: @is_recording, replaying: @is_replaying, seed_number: @seed_number,
        replay_file_name: @replay_file_name, input_history_length: @input_history.length }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      inspect
    end

    # --- the file format -----------------------------------------------------

    class << self
      # The speed of (..., 3) or (..., speed: 3); 1 without one.
      def speed_argument rest
        value = rest[0]
        value = value[:speed] if value.is_a? Hash
        value.is_a?(Numeric) ? value : 1
      end

      # One entry in Ruby literal form: "[:key_down_raw, 97, 0, 2, 1, 10]".
      def entry_text entry
        "[" + entry.map { |value| value_text value }.join(", ") + "]"
      end

      def value_text value
        case value
        when Symbol then ":#{value}"
        when Integer, true, false then value.to_s
        when nil then "nil"
        when Float then float_text value
        when String then string_text value
        else raise ArgumentError, "A replay entry can't hold #{value.class} values."
        end
      end

      # The shortest text that reads back as the same Float.
      def float_text value
        return value.to_s if value.nan? || value.infinite?
        text = value.to_s
        [15, 16, 17].each do |digits|
          break if text.to_f == value
          text = format("%.#{digits}g", value)
        end
        text = "#{text}.0" unless text.include?(".") || text.include?("e") || text.include?("n")
        text
      end

      # Quoted, with the quote, the backslash and control bytes escaped, so
      # an entry stays on its line.
      def string_text value
        out = "\""
        value.each_byte do |b|
          out << if b == 34 then "\\\""
                 elsif b == 92 then "\\\\"
                 elsif b < 32 || b == 127 then format("\\x%02X", b)
                 else b.chr
                 end
        end
        out << "\""
        out
      end

      # The bridge method and the values an entry passes it.
      def entry_call entry
        name = entry[0]
        count = entry.length == 7 ? 3 : entry[3]
        [name, entry[1, count]]
      end

      # Reads a replay file's text into { seed:, stopped_at:, recorded_at:,
      # entries: } with the entries grouped by tick count and sorted by order.
      # Raises with the line it could not read.
      def parse_replay text, file = "replay"
        lines = text.to_s.split("\n")
        first = lines.find { |line| !line.strip.empty? }
        unless first && first.strip == REPLAY_VERSION
          raise "The replay file #{file} is not compatible with this version of Marrowlark " \
                "(it must start with \"#{REPLAY_VERSION}\"). Please recreate the replay."
        end
        seed = nil
        stopped_at = nil
        recorded_at = nil
        entries = {}
        lines.each do |raw|
          line = raw.strip
          next if line.empty? || line == REPLAY_VERSION
          if line.start_with?("seed ") || line.start_with?("stopped_at ")
            number = parse_value line.split(" ").last
            raise "Replay data seems corrupt. I don't know how to parse #{line}." unless number.is_a? Numeric
            number = number.to_i
            line.start_with?("seed ") ? seed = number : stopped_at = number
          elsif line.start_with?("recorded_at")
            recorded_at = line.split(" ", 2)[1].to_s
          elsif line.start_with?("[")
            entry = parse_entry line
            (entries[entry[-1]] ||= []) << entry
          else
            raise "Replay data seems corrupt. I don't know how to parse #{line}."
          end
        end
        raise "Replay data seems corrupt. I don't know how to parse #{file}: it has no seed line." unless seed
        raise "Replay data seems corrupt. I don't know how to parse #{file}: it has no stopped_at line." unless stopped_at
        entries.keys.each { |tick| entries[tick] = entries[tick].sort_by { |entry| entry[-2] } }
        { seed: seed, stopped_at: stopped_at, recorded_at: recorded_at, entries: entries }
      end

      def parse_entry line
        parts = split_entry line
        name = parts[0]
        unless parts.length == 6 || parts.length == 7
          if name == ":mouse_wheel"
            raise "Unable to parse replay entry #{line}. Expected 6 or 7 values for mouse_wheel."
          end
          raise "Unable able to parse replay entry #{line}. Expected 6 or 7 values."
        end
        entry = parts.map { |part| parse_value part }
        count = entry.length == 7 ? 3 : entry[3]
        wanted = entry[0].is_a?(Symbol) && REPLAYABLE[entry[0]]
        # Only the input bridge methods may be called back, with the values they take.
        values_ok = entry[1..-4].all? do |value|
          value.nil? || value == true || value == false || value.is_a?(Numeric) || value.is_a?(String)
        end
        unless wanted && count == wanted && (entry.length == 7) == (count == 3) && values_ok &&
               entry[-1].is_a?(Integer) && entry[-2].is_a?(Integer)
          raise "Replay data seems corrupt. I don't know how to parse #{line}."
        end
        entry
      end

      # Whether a parsed file's entries, written back, read to the same entries.
      def __round_trips? parsed
        lines = [REPLAY_VERSION, "stopped_at #{parsed[:stopped_at]}", "seed #{parsed[:seed]}"]
        parsed[:entries].each_value { |group| group.each { |entry| lines << entry_text(entry) } }
        parse_replay(lines.join("\n"))[:entries] == parsed[:entries]
      end

      # The parts of "[a, b, ...]", split at the commas outside quotes.
      def split_entry line
        body = line.strip
        body = body[1..-1]
        body = body[0..-2] if body.end_with? "]"
        parts = []
        current = ""
        quoted = false
        escaped = false
        body.each_char do |c|
          if quoted
            current << c
            if escaped
              escaped = false
            elsif c == "\\"
              escaped = true
            elsif c == "\""
              quoted = false
            end
          elsif c == "\""
            quoted = true
            current << c
          elsif c == ","
            parts << current.strip
            current = ""
          else
            current << c
          end
        end
        parts << current.strip unless current.strip.empty? && parts.empty?
        parts
      end

      # Whole numbers read back as Integers, so a key code stays a key code.
      def parse_value part
        return part[1..-1].to_sym if part.start_with?(":") && part.length > 1
        return true if part == "true"
        return false if part == "false"
        return nil if part == "nil"
        return parse_string(part) if part.start_with?("\"") && part.end_with?("\"") && part.length >= 2
        if integer_text? part
          # Beyond 16 characters it is no tick, order or input value.
          return part.to_i if part.length <= 16
        elsif float_text? part
          value = part.to_f
          return value unless value.nan? || value.infinite?
        end
        raise "Replay data seems corrupt. I don't know how to parse #{part}."
      end

      def integer_text? part
        digits = part.start_with?("-") ? part[1..-1] : part
        !digits.empty? && digits.each_char.all? { |c| c >= "0" && c <= "9" }
      end

      def float_text? part
        return false if part.empty?
        seen_digit = false
        part.each_char do |c|
          if c >= "0" && c <= "9"
            seen_digit = true
          elsif !"+-.eE".include?(c)
            return false
          end
        end
        seen_digit
      end

      def parse_string part
        body = part[1..-2]
        out = ""
        i = 0
        while i < body.length
          c = body[i]
          if c == "\\" && i + 1 < body.length
            n = body[i + 1]
            hex = body[i + 2, 2].to_s
            if n == "x" && hex.length == 2 && hex.each_char.all? { |h| "0123456789abcdefABCDEF".include? h }
              out << hex.to_i(16).chr
              i += 4
              next
            end
            out << n
            i += 2
            next
          end
          out << c
          i += 1
        end
        out
      end
    end

    private

    def __recent? at
      !at.nil? && Kernel.global_tick_count - at <= RECENT && Kernel.global_tick_count >= at
    end

    def __feed__ group
      return unless group
      group.each do |entry|
        name, values = VEX::Recording.entry_call entry
        @runtime.send name, *values, :replay
      end
    end

    def __console_command__ command
      console = @runtime.console
      console.set_command_silent command if console
    end

    def __end_recording__
      @is_recording = false
      @input_history = []
      @global_input_order = 1
      @runtime.__recording_reset__ nil
    end

    def stop_replay_quietly
      file = @replay_file_name
      @replay_data = {}
      @global_input_order = 1
      @replay_stopped_at = Kernel.global_tick_count
      __console_command__ "$replay.start '#{file}', speed: 1"
      @is_replaying = false
      @runtime.__recording_reset__ nil
    end
  end

  # Reading a recording back; see Recording.
  class Replay
    def self.start file_name = nil, *rest
      $recording.start_replay file_name, *rest if $recording
    end

    def self.stop message = "Replay has been stopped."
      $recording.stop_replay message if $recording
    end
  end
end
