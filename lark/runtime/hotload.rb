module VEX
  class Runtime
    # Watching source files and handing changed ones to the engine, which
    # loads the queued files between frames.
    module Hotload
      RELEASE_FILES = ["repl.rb", "app/main.rb", "app/repl.rb", "app/tests.rb", "app/test.rb", "app/stdin.rb"]

      # The library's sources in load order; in development mode they are
      # watched like game files. Files missing from a build never change.
      LIBRARY_FILES = [
        "lark/docs.rb", "lark/help.rb", "lark/kernel_docs.rb", "lark/kernel.rb", "lark/easing.rb",
        "lark/top_level.rb", "lark/log.rb", "lark/geometry.rb", "lark/attr_vex.rb", "lark/attr_sprite.rb",
        "lark/object.rb", "lark/object_matrix.rb", "lark/class.rb", "lark/string.rb", "lark/entity.rb",
        "lark/strict_entity.rb", "lark/open_entity.rb", "lark/serialize.rb", "lark/primitive.rb",
        "lark/nil_class_false_class.rb", "lark/symbol.rb", "lark/numeric_deprecated.rb", "lark/numeric.rb",
        "lark/hash_deprecated.rb", "lark/hash.rb", "lark/outputs_deprecated.rb", "lark/array_docs.rb",
        "lark/array.rb", "lark/outputs.rb", "lark/inputs.rb", "lark/mouse_docs.rb", "lark/recording.rb",
        "lark/grid.rb", "lark/layout.rb", "lark/args_deprecated.rb", "lark/fn.rb", "lark/args.rb",
        "lark/args_docs.rb", "lark/console_prompt.rb", "lark/console_menu.rb", "lark/console_evaluator.rb",
        "lark/console.rb", "lark/assert.rb", "lark/tests.rb", "lark/controller_config.rb", "lark/runtime/draw.rb",
        "lark/runtime/deprecated.rb", "lark/runtime/framerate.rb", "lark/runtime/c_bridge.rb",
        "lark/runtime/hotload.rb", "lark/runtime/backup.rb", "lark/runtime/async_require.rb",
        "lark/runtime/autocomplete.rb", "lark/runtime/texture_atlas.rb", "lark/runtime/download_stb_rb.rb",
        "lark/runtime/auto_test.rb", "lark/api.rb", "lark/runtime.rb", "lark/runtime_docs.rb", "lark/trace.rb",
        "lark/readme_docs.rb", "lark/hotload_client.rb", "lark/wizards.rb", "lark/ios_wizard.rb",
        "lark/itch_wizard.rb", "lark/runtime/benchmark.rb", "lark/tweetcart.rb"
      ]

      # Checks of the watched files are this many frames apart.
      CHECK_INTERVAL = 60

      attr_accessor :suppress_hotload, :required_files, :files_reloaded, :reloaded_files

      def files_to_reload
        files = RELEASE_FILES + @required_files
        files = LIBRARY_FILES + files if @development_mode
        files.uniq
      end

      # The engine takes the paths off this very Array as it loads them.
      def get_ruby_reload_list
        unless @reload_list.empty?
          @reload_list.each { |path| __record_reload_event__ path, :processing }
          @exception_occured = false
          @is_reloading = true
        end
        @reload_list
      end

      # The engine could not load a queued file (unreadable, a syntax error,
      # or its top level raised). The --test run asks here whether its file
      # really loaded. What went wrong (the exception, or the parser's report)
      # is reported like any exception of a frame: log, export, console; the
      # batch then completes with this file marked as failed, not reloaded.
      def __reload_failed__ path, failure = nil
        path = path.to_s
        (@failed_loads ||= []) << path
        (@failed_in_batch ||= []) << path
        return nil if failure.nil?
        if failure.is_a? Exception
          @loading_file = path
          __handle_exception__ failure
        else
          # A syntax error found at the first load was already noted; this
          # report (with the parser's lines) replaces it.
          @main_rb_load_exception = nil if @main_rb_load_exception && @main_rb_load_exception[:file] == path
          begin
            raise "** Failed to reload #{path}.\n#{failure.to_s.rstrip}\n\n"
          rescue Exception => e
            __handle_exception__ e
          end
        end
        nil
      ensure
        @loading_file = nil
      end

      def __load_failed? path
        !!(@failed_loads && @failed_loads.include?(path))
      end

      def reload_complete
        return nil unless @is_reloading
        @is_reloading = false
        unless @exception_occured || (@failed_in_batch && !@failed_in_batch.empty?)
          # Not unpause!: it would empty the passes the engine is about to draw.
          @paused = false
          reset_framerate_calculation
          @console.hide if [:exception, :exception_on_load].include?(@console.show_reason)
        end
        @reload_list_history.each do |path, record|
          next unless record[:current]
          event = record[:current][:event]
          # A file queued after the engine took the batch is still waiting in the list.
          next unless event == :processing || (event == :reload_queued && !@reload_list.include?(path))
          if @failed_in_batch && @failed_in_batch.include?(path)
            log_error "* ERROR: =#{path}= failed to load. (#{Kernel.global_tick_count}, #{Kernel.tick_count})", "Engine"
            __record_reload_event__ path, :reload_failed
          else
            log_info "* INFO: =#{path}= reloaded. (#{Kernel.global_tick_count}, #{Kernel.tick_count})", "Engine"
            __record_reload_event__ path, :reload_completed
          end
        end
        @failed_in_batch = nil
        $layout.reset if $layout
        reset_framerate_calculation
        main_rb_loaded!
        nil
      rescue Exception => e
        __handle_exception__ e
        nil
      end

      def tick_hotload
        return if Kernel.tick_count <= 0 && !@paused
        @hotload_if_needed += 1
        # The system tells of a save as it happens; the checks every
        # CHECK_INTERVAL frames find what it cannot tell (no notifications,
        # files inside archives) and a change the reload window turned away.
        __watch_files__ if @hotload_if_needed % CHECK_INTERVAL == 1
        __reload_notified_files__
        if @hotload_if_needed % CHECK_INTERVAL == 0
          files_to_reload.each { |file| reload_if_needed file }
        end
        if @mailbox_written
          @mailbox_written = false
          reload_if_needed "app/mailbox.rb", true
        else
          @mailbox_if_needed += 1
          reload_if_needed "app/mailbox.rb" if @mailbox_if_needed % (@suppress_mailbox ? 60 : 3) == 0
        end
      end

      def __watch_files__
        return unless @ffi_file.respond_to? :watch
        files_to_reload.each { |file| @ffi_file.watch file }
      end

      # A notified file is loaded even when its modification time, which
      # counts whole seconds, reads as before: a second save within the same
      # second is a change too. Several notifications of one save arrive as
      # one. A save that comes while the file's reload window is shut waits
      # for it to open, however often the file changed meanwhile.
      def __reload_notified_files__
        return unless @ffi_file.respond_to? :watched_changes
        @notified_files ||= []
        changes = @ffi_file.watched_changes
        unless changes.empty?
          watched = files_to_reload
          changes.each do |file|
            @notified_files << file if watched.include?(file) && !@notified_files.include?(file)
          end
        end
        return if @notified_files.empty?
        @notified_files = @notified_files.reject do |file|
          next false if __reload_window_shut? file
          reload_if_needed file, true
          !@reload_turned_away
        end
      end

      # A change counts as seen only once the file was queued (or found
      # unloadable): a change the reload window turned away is found again by
      # the next check, so no edit is lost.
      def reload_if_needed file, force = false
        mtime = @ffi_file.mtime file
        record = @file_mtimes[file] ||= { current: mtime, last: mtime }
        record[:current] = mtime
        return false if !force && record[:current] == record[:last]
        @reload_turned_away = false
        handled = reload_ruby_file file
        if handled
          @files_reloaded << file
          @reloaded_files << file
          VEX::Trace.untrace_classes!
        end
        record[:last] = record[:current] unless @reload_turned_away
        handled
      end

      def reload_ruby_file file
        return false unless file.end_with?(".rb") || file.end_with?(".rbc")
        return true if @suppress_hotload
        backup_create file
        content = @ffi_file.read file
        return false unless content
        if content.empty?
          # Nothing to run: the file counts as loaded as it is.
          __record_reload_event__ file, :reload_completed
          return true
        end
        if file.end_with? ".rb"
          result = @ffi_mrb.parse content
          unless result == "Syntax OK"
            if @load_status == :marrowlark_started || @load_status == :main_rb_first_time_load
              mark_ruby_file_for_reload file
              @main_rb_load_exception = { file: file, error: result }
              return true
            end
            raise "** Failed to reload #{file}.\n#{result}\n\n"
          end
        end
        if file.include? "mailbox.rb"
          processed = file.sub "mailbox.rb", "mailbox-processed/mailbox-#{Kernel.global_tick_count}.rb"
          @ffi_file.write processed, content
          @ffi_file.write file, ""
          reload_if_needed processed, true
          return true
        end
        return false unless mark_ruby_file_for_reload file
        log_debug "Marked #{file} for reload. (#{Kernel.global_tick_count})", "Engine"
        notify_subdued!
        true
      rescue Exception => e
        __handle_exception__ e
        false
      end
    end
  end
end
