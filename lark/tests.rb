module VEX
  # Runs the game's own tests: top-level methods named test_* taking args and assert.
  class Tests
    attr_reader :passed, :inconclusive, :failed

    def initialize
      @passed = []
      @inconclusive = []
      @failed = []
      @running = false
    end

    def running?
      @running
    end

    def test_methods
      Object.methods.map(&:to_s).select { |m| m.start_with? "test_" }.sort.map(&:to_sym)
    end

    def test_methods_focused
      Object.methods.map(&:to_s).select { |m| m.start_with? "focus_test_" }.sort.map(&:to_sym)
    end

    def start
      log "* TEST: vex.test.start has been invoked."
      tests = test_methods_focused
      tests = test_methods if tests.empty?
      if tests.empty?
        log "No tests were found. To create a test. Define a method\n" \
            "that begins with test_. For example:\n" \
            "#+begin_src\n" \
            "def test_game_over args, assert\n" \
            "\n" \
            "end\n" \
            "#+end_src\n"
        return
      end
      @running = true
      tests.each { |m| run_test m }
      print_summary
    ensure
      @running = false
    end

    def run_test m
      $serialize_state_serialization_too_large = false
      VEX::Entity.__reset_id__!
      args = VEX::Args.new $vex, nil
      assert = VEX::Assert.new
      log "** Running: #{m}"
      begin
        $top_level.send m, args, assert
        if assert.assertion_performed
          @passed << { m: m }
          log "Passed."
        else
          @inconclusive << { m: m }
          log "Inconclusive."
        end
      rescue Exception => e
        if wrong_signature?(m, e)
          log "TEST METHOD INVALID:",
              "I found a test method called :#{m}. But it needs to have\n" \
              "the following method signature:\n" \
              "#+begin_src\n" \
              "def #{m} args, assert\n" \
              "\n" \
              "end\n" \
              "#+end_src\n" \
              "Please update the method signature to match the code above. If you\n" \
              "did not intend this to be a test method. Rename the method so it does\n" \
              "not start with \"test_\".\n"
        else
          @failed << { m: m, e: e }
          log "Failed."
        end
      end
    end

    def print_summary
      log "** Summary"
      log "*** Passed"
      log "#{@passed.length} test(s) passed."
      @passed.each { |t| log "**** :#{t[:m]}" }
      log "*** Inconclusive"
      unless @inconclusive.empty?
        log_once :assertion_ok_note,
                 "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\n" \
                 "Add assert.ok! at the end of the test if you are using your own assertions.\n"
      end
      log "#{@inconclusive.length} test(s) inconclusive."
      @inconclusive.each { |t| log "**** :#{t[:m]}" }
      log "*** Failed"
      log "#{@failed.length} test(s) failed."
      @failed.each do |t|
        log "**** Test name: :#{t[:m]}"
        e = t[:e]
        log "#{e.to_s.gsub("* ERROR:", "").strip}\n#{e.__backtrace_to_org__}"
      end
    end

    def clear_summary
      @passed.clear
      @inconclusive.clear
      @failed.clear
    end

    private

    # The message of an arity error names no method here, so the test's own
    # parameter count decides.
    def wrong_signature? m, e
      return true if e.message.start_with?("'#{m}': wrong number of arguments")
      return false unless e.is_a?(ArgumentError) && e.message.include?("wrong number of arguments")
      arity = $top_level.method(m).arity
      arity != 2 && arity >= 0
    end
  end
end
