module VEX
  class Runtime
    # A check run (--frames N, --screenshot F:PATH): the game runs a known
    # number of frames, as fast as they come, and what chosen frames drew is
    # written to PNG files. Frames count from the game's first tick after the
    # command line was processed (with --replay: the replay's first frame), so
    # frame F is the one whose args.tick_count is F in a run the game does not
    # reset itself. Frames in which the game is paused (after an exception)
    # count too, so the run always ends.
    module CheckRun
      # How long a game that never ticks (it failed to load) is waited for
      # before the frames are counted anyway.
      CHECK_RUN_START_PATIENCE = 600

      # The screenshot request path that names the i-th command-line file
      # (the renderer writes it where the command line said).
      CHECK_RUN_SHOT_PATH = "//command-line/"

      def check_run?
        __check_run_plan__[:frames] > 0
      end

      # The frame of the check run now simulated (0 for the first), or nil
      # before it starts.
      def check_run_frame
        @check_run_frame
      end

      # The plan, read once from the cvars the command line set.
      def __check_run_plan__
        @check_run_plan ||= begin
          frames = __cvar_value__("check.frames", 0).to_i
          listed = __cvar_value__("check.screenshot_frames", "").to_s
          shots = listed.split(",").map(&:strip).reject(&:empty?).map(&:to_i)
          { frames: frames, shots: shots }
        end
      end

      def __check_run_game_ticked__
        @check_run_game_ticked = true if @argsv_processed
      end

      # A check run in which the game raised ends with status 1, whenever it raised.
      def __check_run_raised__
        @check_run_raised = true
        @exit_status = 1 if check_run? && @exit_status == 0
      end

      # Once per simulated frame, after the game's tick (and after an
      # exception in it): starts the count, asks for the frame's screenshots
      # and ends the run after its last frame.
      def __check_run_frame__
        plan = __check_run_plan__
        frames = plan[:frames]
        shots = plan[:shots]
        return if (frames == 0 && shots.empty?) || @check_run_over
        screenshots = @args.outputs.screenshots
        if @check_run_pushed
          # A request lives for one frame (the outputs keep screenshots while
          # tick_count is 0 or less).
          pushed = @check_run_pushed
          screenshots.delete_if { |s| pushed.any? { |p| p.equal? s } }
          @check_run_pushed = nil
        end
        unless @check_run_frame
          @check_run_waited = (@check_run_waited || 0) + 1
          started = @check_run_game_ticked || @check_run_raised
          if !started && @check_run_waited >= CHECK_RUN_START_PATIENCE
            log_error "* ERROR:\nThe game has not ticked after #{CHECK_RUN_START_PATIENCE} frames; " \
                      "the check run's frames count from now.\n", "Engine"
            started = true
          end
          return unless started
          __check_run_started__ frames, shots
          @check_run_frame = 0
        else
          @check_run_frame += 1
        end
        now = @check_run_frame
        shots.each_with_index do |frame, index|
          next unless frame == now
          request = { x: @args.grid.left, y: @args.grid.bottom, w: @args.grid.w, h: @args.grid.h,
                      path: "#{CHECK_RUN_SHOT_PATH}#{index}" }
          screenshots << request
          (@check_run_pushed ||= []) << request
        end
        __check_run_end__ if frames > 0 && now >= frames - 1
      rescue Exception => e
        # The check itself must never stop the frame.
        log_error "The check run failed: #{e.inspect}", "Engine"
        @check_run_over = true
      end

      def __check_run_started__ frames, shots
        if frames > 0
          log_info "Check run: #{frames} frame(s)#{shots.empty? ? "" : ", screenshots of frame(s) #{shots.join(", ")}"}.",
                   "Engine"
          late = shots.select { |frame| frame >= frames }
          unless late.empty?
            log_warn "* WARNING:\n--screenshot of frame(s) #{late.join(", ")} will not be taken: " \
                     "the run ends after frame #{frames - 1} (--frames #{frames}).\n", "Engine"
          end
        end
      end

      def __check_run_end__
        @check_run_over = true
        log_info "Check run: #{__check_run_plan__[:frames]} frame(s) done#{@check_run_raised ? "; the game raised" : ""}.",
                 "Engine"
        request_quit
      end
    end
  end
end
