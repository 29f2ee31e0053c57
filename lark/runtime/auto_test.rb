module VEX
  class Runtime
    # Runs the game's tests whenever a watched test file changes.
    module AutoTest
      attr_reader :auto_test_files

      def can_auto_test?
        !@production && @load_status == :ready && @auto_test_initialized
      end

      def tick_auto_test
        return unless Kernel.global_tick_count % 60 == 0
        unless @auto_test_initialized
          return if Kernel.global_tick_count < 60
          @auto_test_files = {}
          @auto_test_initialized = true
          @required_files.select { |f| f.end_with? "tests.rb" }.each { |f| auto_test_watch f }
        end
        return unless can_auto_test?
        list_files("tests").each do |name|
          path = "tests/#{name}"
          next if @required_files.include?(path) || !name.end_with?("tests.rb")
          auto_test_watch path
          @required_files << path
        end
        @auto_test_files.each { |f, times| times[:current] = @ffi_file.mtime f }
        if @auto_test_changes_detected
          auto_test_run_tests
          @auto_test_changes_detected = false
        elsif @auto_test_files.any? { |_, times| times[:current] != times[:last] }
          @auto_test_changes_detected = true
        end
        @auto_test_files.each do |f, times|
          mtime = @ffi_file.mtime f
          times[:current] = mtime
          times[:last] = mtime
        end
      end

      def auto_test_run
        return unless can_auto_test?
        puts "* INFO: ~auto_test_run~ invoked (#{Kernel.global_tick_count})."
        puts @auto_test_files.keys
        auto_test_run_tests
      end

      def auto_test_run_tests
        return unless can_auto_test?
        $tests.start
        $tests.clear_summary
      end

      private

      def auto_test_watch file
        log_info "* INFO: Test =#{file}= found and added to hotload file list.", "Engine"
        reload_if_needed file, true
        mtime = @ffi_file.mtime file
        @auto_test_files[file] = { current: mtime, last: mtime }
      end
    end
  end
end
