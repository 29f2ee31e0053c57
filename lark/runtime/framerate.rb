module VEX
  class Runtime
    # Measures the frame rate the game reaches and warns when it falls low.
    module Framerate
      def current_fps simulation_fps, rendering_fps
        @simulation_fps = simulation_fps
        @rendering_fps = rendering_fps
        nil
      end

      def simulation_fps
        @simulation_fps || 0
      end

      def rendering_fps
        @rendering_fps || 0
      end

      # The next measured frame starts the clock afresh: time spent paused
      # (after an exception, say) never counts as one long frame.
      def reset_framerate_calculation
        @tick_speed_sum = 0
        @tick_speed_count = 0
        @previous_framerate = 0
        @framerate_tick_time = nil
      end

      def current_framerate
        return 60 if @tick_speed_sum.nil? || @tick_speed_count.nil? || @tick_speed_sum == 0
        # In floating point and rounded: an integer quotient would truncate
        # 59 frames in one second to 0 and warn of a rate never reached.
        rate = @tick_speed_count.to_f / @tick_speed_sum
        return 60 if rate.nan? || rate.infinite? || rate > 58
        rate.round
      rescue Exception
        60
      end

      def delta_framerate
        current_framerate - (@previous_framerate || 0)
      end

      def framerate_below_threshold?
        rate = current_framerate
        rate < (@last_framerate ||= 60) && rate < 40 && (@previous_framerate || 0) > rate && Kernel.tick_count > 600
      end

      def framerate_warning_message
        "* WARNING:\nYour average framerate dropped below 60 fps for two seconds.\n\n" \
        "The average FPS was #{current_framerate}.\n\n** How To Disable Warning\n" \
        "If this warning is getting annoying put the following in your tick method:\n\n" \
        "#+begin_src\n  args.vex.log_level = :off\n#+end_src\n\n#{framerate_get_diagnostics}\n"
      end

      # The measurement's clock: the current time in whole seconds.
      def __framerate_clock__
        Time.now.to_i
      end

      def check_framerate
        if @framerate_diagnostics_requested
          log "================================"
          @framerate_diagnostics_requested = false
          log framerate_get_diagnostics if @args.inputs.keyboard.has_focus
        end
        if @paused
          reset_framerate_calculation
          return
        end
        now = __framerate_clock__
        @framerate_tick_time ||= now
        @tick_speed_count = (@tick_speed_count || 0) + 1
        @tick_speed_sum = (@tick_speed_sum || 0) + (now - @framerate_tick_time)
        if @tick_speed_count > 120
          if framerate_below_threshold?
            @last_framerate = current_framerate
            # Through the game-facing log, which the log switch :off silences.
            VEX::Log.puts framerate_warning_message unless @console.visible? || @recording.is_replaying?
          end
          @previous_framerate = current_framerate
        end
        @framerate_tick_time = now
      rescue Exception
        reset_framerate_calculation
      end
    end

    module FramerateDiagnostics
      def framerate_diagnostics
        @framerate_diagnostics_requested = true
      end

      def framerate_get_diagnostics
        outputs = @args.outputs
        counts = [:solids, :sprites, :primitives, :labels, :lines, :borders, :debug, :reserved].map do |name|
          "#{(name.to_s + ":").ljust(12)}#{outputs.send(name).length}, #{outputs.send("static_#{name}").length}\n"
        end
        "* INFO: Framerate Diagnostics\n" \
        "Put the following at the end of tick to see the overlay:\n" \
        "#+begin_src\n  args.outputs.debug << args.vex.framerate_diagnostics_primitives\n#+end_src\n" \
        "** Draw Calls: ~<<~ Invocation Perf Counter\n  #{$perf_counter_outputs_push_count} times invoked.\n" \
        "** Array Primitives\n  #{$perf_counter_primitive_is_array} Array Primitives.\n" \
        "** Primitive Counts\nHere are the draw counts ordered by lowest to highest z order:\n\n" \
        "PRIMITIVE   COUNT, STATIC COUNT\n#{counts.join}"
      end

      def framerate_diagnostics_primitives
        top = @args.grid.top
        [
          { x: 0, y: top - 93, w: 500, h: 93, r: 0, g: 0, b: 0, a: 128, primitive_marker: :solid },
          { x: 5, y: top - 5, text: "More Info via Marrowlark Console: $vex.framerate_diagnostics", size_enum: -2, r: 255, g: 255, b: 255 },
          { x: 5, y: top - 20, text: format("FPS: %.2f", current_framerate), size_enum: -2, r: 255, g: 255, b: 255 },
          { x: 5, y: top - 35, text: "Draw Calls: #{$perf_counter_outputs_push_count}", size_enum: -2, r: 255, g: 255, b: 255 },
          { x: 5, y: top - 50, text: "Array Primitives: #{$perf_counter_primitive_is_array}", size_enum: -2, r: 255, g: 255, b: 255 },
          { x: 5, y: top - 65, text: "Mouse: #{@args.inputs.mouse.point}", size_enum: -2, r: 255, g: 255, b: 255 }
        ]
      end

      def current_framerate_primitives
        framerate_diagnostics_primitives
      end
    end
  end
end
