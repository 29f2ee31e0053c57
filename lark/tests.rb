module VEX
  # Runs the game's own tests: top-level methods named test_* taking args and assert.
  class Tests
    # invalid: test methods that could not run for their parameter count.
    # They appear in no summary list, but a run that had one did not pass.
    attr_reader :passed, :inconclusive, :failed, :invalid

    def initialize
      @passed = []
      @inconclusive = []
      @failed = []
      @invalid = []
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
      # A run inside a live game must not shift the ids the game hands out next.
      saved_id = VEX::Entity.__current_id__
      begin
        tests.each { |m| run_test m }
      ensure
        VEX::Entity.__restore_id__ saved_id
      end
      print_summary
    ensure
      @running = false
    end

    def run_test m
      $serialize_state_serialization_too_large = false
      VEX::Entity.__reset_id__!
      # Detached: the test's own grid never moves the game's drawing.
      args = VEX::Args.new $vex, nil, detached: true
      assert = VEX::Assert.new
      log "** Running: #{m}"
      if wrong_signature? m
        log_invalid_signature m
        return
      end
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
        @failed << { m: m, e: e }
        log "Failed."
      end
    end

    def log_invalid_signature m
      @invalid << { m: m }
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
      @invalid.clear
    end

    # Whether everything the last runs ran went through: no failure and no
    # test that could not be called.
    def all_passed?
      @failed.empty? && @invalid.empty?
    end

    private

    # Whether the method cannot take (args, assert). Decided by its parameter
    # count before the call: an arity error's message names no method, and an
    # arity error raised deeper inside a test is a failure of that test.
    def wrong_signature? m
      arity = $top_level.method(m).arity
      arity >= 0 ? arity != 2 : -arity - 1 > 2
    rescue Exception
      false
    end
  end
end
