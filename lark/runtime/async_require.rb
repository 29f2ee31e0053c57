module VEX
  class Runtime
    # The queue of Ruby files the engine loads between frames, the per-file
    # history of those loads, and the load status of the game.
    module AsyncRequire
      MAIN_FILES = ["app/main.rbc", "app/main.rb"]

      # A file is queued at most once per this many global ticks.
      RELOAD_WINDOW = 60

      attr_reader :load_status

      def reload_history
        @reload_list_history
      end

      def reload_history_pending
        @reload_list_history.select { |_, record| __pending_event__? record }
      end

      def pending_reload?
        @reload_list_history.any? { |_, record| __pending_event__? record }
      end

      # Queues a file for the engine; false when the file was queued or loaded
      # too recently, in which case a later check must try again.
      def mark_ruby_file_for_reload path
        record = @reload_list_history[path] ||= { current: nil, history: [] }
        now = Kernel.global_tick_count
        if __reload_window_shut? path
          @reload_turned_away = true
          return false
        end
        __record_reload_event__ path, :reload_queued
        log_info "** INFO: =#{path}= queued to load via ~require~. (#{now}, #{Kernel.tick_count})", "Engine"
        @reload_list << path
        @reload_list.uniq!
        true
      rescue Exception => e
        raise "* EXCEPTION: ~Runtime#mark_ruby_file_for_reload~ failed for =#{path}=.\n#{e}"
      end

      # true while a request to queue the file would be turned away.
      # The window is counted in simulated frames: the global tick count
      # stands still until the game is ready, so a main file that failed to
      # load could never be queued again.
      def __reload_window_shut? path
        record = @reload_list_history[path]
        return false unless record
        clock = @reload_clock || 0
        last = record[:history][-1]
        current = record[:current]
        !!((last && clock - (last[:clock] || clock) < RELOAD_WINDOW) ||
           (current && clock - (current[:clock] || clock) < RELOAD_WINDOW))
      end

      def require file
        file = file.to_s
        file = "#{file}.rb" if !file.include?(".") && @ffi_file.path_exists("#{file}.rb")
        file = "#{file}c" if file.end_with?(".rb") && @ffi_file.path_exists("#{file}c")
        raise "#{file} does not exist." unless @ffi_file.path_exists file
        if file.end_with? ".rb"
          result = @ffi_mrb.parse(@ffi_file.read(file) || "")
          raise "** Failed to load #{file}.\n#{result}\n\n" unless result == "Syntax OK"
        end
        mark_ruby_file_for_reload file
        unless @required_files.include? file
          @required_files << file
          @ffi_file.watch file if @ffi_file.respond_to? :watch
        end
        true
      end

      def load_main_rb
        return unless @load_status == :marrowlark_started
        main = MAIN_FILES.find { |f| @ffi_file.path_exists f }
        # The engine's stand-in tick, to tell later whether the game defined its own.
        @default_tick ||= (Object.instance_method(:tick) rescue nil)
        @methods_before_main ||= Object.instance_methods
        @load_status = :main_rb_first_time_load
        if main
          reload_if_needed main, true
        else
          # Its absence is recorded, so that the file appearing is a change
          # the next check picks up: the game starts then.
          missing = @ffi_file.mtime "app/main.rb"
          @file_mtimes["app/main.rb"] = { current: missing, last: missing }
          raise "* ERROR: The game has no app/main.rb.\n" \
                "Marrowlark runs a game from the file app/main.rb in its game folder, which defines ~tick args~:\n" \
                "#{get_game_dir}/app/main.rb does not exist.\n"
        end
      end

      # The game's code has loaded but defines no tick of its own (a typo such
      # as ~tik~ leaves the engine's empty stand-in in place).
      def __check_tick_defined__
        return unless @default_tick && @load_status == :ready
        current = Object.instance_method(:tick) rescue nil
        return unless current == @default_tick
        # The compact form gives the top-level object a tick of its own.
        return if $top_level && $top_level.singleton_class.instance_methods(false).include?(:tick)
        defined = (Object.instance_methods - @methods_before_main).map(&:to_s).sort
        listed = defined.empty? ? "It defines no methods at all." : "Methods it defines: #{defined.join(", ")}."
        raise "* ERROR: No ~tick~ method is defined.\n" \
              "app/main.rb loaded, but neither it nor the files it requires define ~def tick args~, " \
              "which Marrowlark calls sixty times a second.\n#{listed}\n"
      end

      def process_load_status
        return unless @load_status == :main_rb_first_time_load
        return if pending_reload?
        loaded = MAIN_FILES.any? do |f|
          record = @reload_list_history[f]
          record && record[:history].any? { |event| event[:event] == :reload_completed }
        end
        return unless loaded
        @load_status = :ready
        log_info "* INFO: ~VEX::Runtime#load_status~ set to ~:ready~.", "Engine"
        Kernel.global_tick_count = -1
        Kernel.tick_count = -1
        @ffi_file.write_root "#{VEX::Backup::BACKUP_DIR}/boot.txt", Time.now.to_i.to_s unless @production
        $top_level.boot @args if $top_level.respond_to? :boot
        files_to_reload.each do |f|
          mtime = @ffi_file.mtime f
          @file_mtimes[f] = { current: mtime, last: mtime }
        end
        __check_tick_defined__
      end

      def main_rb_loaded!
        methods = Object.instance_methods
        methods += $game.class.instance_methods if $game
        methods = methods.uniq
        if @new_methods
          added = methods - @new_methods
          unless added.empty?
            log_info "* INFO: New methods discovered.\n" + added.map { |m| "** #{m}" }.join("\n"), "Engine"
          end
        end
        @new_methods = methods
        was_ready = @load_status == :ready
        process_load_status
        __check_tick_defined__ if was_ready
      end

      private

      def __pending_event__? record
        current = record[:current]
        current && (current[:event] == :reload_queued || current[:event] == :processing)
      end

      def __record_reload_event__ path, event
        record = @reload_list_history[path] ||= { current: nil, history: [] }
        entry = { path: path, global_at: Kernel.global_tick_count, event: event, clock: @reload_clock || 0 }
        record[:current] = entry
        record[:history] << entry
        entry
      end
    end
  end
end
