module VEX
  class Console
    # The console's buttons, laid out on the layout grid's top rows and
    # rebuilt every frame while the console is open.
    class Menu
      attr_reader :console, :buttons
      attr_accessor :menu_state

      def initialize console
        @console = console
        @buttons = []
        @menu_state = :hidden
      end

      # Extra buttons, for a game to add its own.
      def custom_buttons
        []
      end

      def tick args
        @buttons = __build_buttons__ args
        reserved = args.outputs.reserved
        @buttons.each { |b| b[:primitives].each { |p| reserved << p } }
        click = args.inputs.mouse.click
        return nil unless click
        hit = @buttons.find { |b| __inside__? click, b[:rect] }
        return nil unless hit
        args.inputs.mouse.click = nil
        __run__ hit
        nil
      end

      # A button from id, row, col (back-columns from the layout's last
      # column), text and method.
      def button opts
        layout = $vex ? $vex.args.layout : VEX::Layout.fallback
        rect = layout.rect row: opts[:row], col: layout.col_max_index - opts[:col], w: 2, h: 1
        { id: opts[:id], rect: rect, text: opts[:text], method: opts[:method], primitives: __primitives__(rect, opts[:text]) }
      end

      # --- actions ---------------------------------------------------------------

      def scroll_up_clicked
        @console.scroll_up_half
      end

      def scroll_down_clicked
        @console.scroll_down_half
      end

      def scroll_end_clicked
        @console.scroll_to_bottom
      end

      def close_clicked
        @menu_state = :hidden
        @console.hide
      end

      def hide_menu_clicked
        @menu_state = :hidden
      end

      def show_menu_clicked
        @menu_state = :visible
      end

      # Recording and replay report their own errors (already recording, no file).
      def record_clicked
        $recording.start_recording 100 if $recording
      end

      def replay_clicked
        $replay.start "replay.txt", speed: 1 if $replay
      end

      def framerate_diagnostics_clicked
        @console.scroll_to_bottom
        $vex.framerate_diagnostics if $vex
      end

      def reset_clicked
        $vex.reset if $vex
      end

      def docs_clicked
        @console.scroll_to_bottom
        log Kernel.docs_classes
      end

      def itch_wizard_clicked
        @console.scroll_to_bottom
        $wizards.itch.restart if __itch_wizard?
      end

      private

      def __production?
        $vex && $vex.production
      end

      # The publishing wizard's button shows only where a wizard exists.
      def __itch_wizard?
        !$wizards.nil? && $wizards.respond_to?(:itch)
      end

      def __build_buttons__ args
        if __production?
          specs = [
            { id: :start_replay, row: 0, col: 1, text: "start replay", method: :replay_clicked },
            { id: :record_gameplay, row: 0, col: 3, text: "record gameplay", method: :record_clicked },
            { id: :close_console, row: 0, col: 5, text: "close console", method: :close_clicked }
          ]
        elsif @menu_state != :visible
          return [button(id: :show_menu, row: 0, col: 1, text: "show menu", method: :show_menu_clicked)]
        else
          specs = [
            { id: :scroll_up, row: 0, col: 9, text: "scroll up", method: :scroll_up_clicked },
            { id: :scroll_down, row: 0, col: 7, text: "scroll down", method: :scroll_down_clicked },
            { id: :scroll_end, row: 0, col: 5, text: "scroll end", method: :scroll_end_clicked },
            { id: :close_console, row: 0, col: 3, text: "close console", method: :close_clicked },
            { id: :hide_menu, row: 0, col: 1, text: "hide menu", method: :hide_menu_clicked },
            { id: :record_gameplay, row: 1, col: 7, text: "record gameplay", method: :record_clicked },
            { id: :start_replay, row: 1, col: 5, text: "start replay", method: :replay_clicked },
            { id: :framerate_diagnostics, row: 1, col: 3, text: "framerate diagnostics",
              method: :framerate_diagnostics_clicked },
            { id: :reset_game, row: 1, col: 1, text: "reset game", method: :reset_clicked },
            { id: :docs, row: 2, col: 1, text: "docs", method: :docs_clicked }
          ]
          specs << { id: :itch_wizard, row: 2, col: 3, text: "itch wizard", method: :itch_wizard_clicked } if __itch_wizard?
        end
        specs.map { |s| button s } + custom_buttons.to_a
      end

      def __primitives__ rect, text
        f = @console.font_style.line_height_px / 2
        result = [
          { x: rect[:x], y: rect[:y], w: rect[:w], h: rect[:h], r: 0, g: 0, b: 0, a: 164, primitive_marker: :solid },
          { x: rect[:x], y: rect[:y], w: rect[:w], h: rect[:h], r: 255, g: 255, b: 255, a: 255,
            primitive_marker: :border }
        ]
        cx = rect[:x] + rect[:w] / 2
        cy = rect[:y] + rect[:h] / 2
        text.to_s.wrapped_lines(5).each_with_index do |line, i|
          result << { x: cx, y: cy + f - i * (f + 2), text: line.chomp, size_enum: -3, alignment_enum: 1,
                      r: 255, g: 255, b: 255, a: 255, primitive_marker: :label }
        end
        result
      end

      def __inside__? point, rect
        x = point.x
        y = point.y
        x >= rect[:x] && x <= rect[:x] + rect[:w] && y >= rect[:y] && y <= rect[:y] + rect[:h]
      end

      # An action that fails reports its error and leaves the console running.
      def __run__ button
        send button[:method]
      rescue Exception => e
        puts "* ERROR: The Console's \"#{button[:text]}\" button failed.\n#{e}\n#{e.__backtrace_to_org__}"
      end
    end
  end

  # The one-line notification bar at the bottom of the screen while the
  # console is closed. Mixed into the runtime object.
  module Notify
    NOTIFY_FADE = 15

    def notification
      @notification
    end

    def notify! message, duration = 300
      return nil if production
      __notify__ message, duration, false
    end

    def notify message, duration = 300
      notify! message, duration
    end

    def notify_subdued!
      notify! "", 60
    end

    def notify_extended! opts = {}
      return nil if production && opts[:env] != :prod
      __notify__ opts[:message], opts[:duration] || 300, opts[:overwrite]
    end

    # The bar's opacity a number of ticks into a message of `duration`
    # ticks: a rise over the first 15 ticks and a fall over the last 15.
    def self.alpha elapsed, duration
      fade = NOTIFY_FADE.to_f
      a = elapsed < NOTIFY_FADE ? elapsed / fade : 1.0
      remaining = duration - elapsed
      a = remaining / fade if remaining < NOTIFY_FADE && remaining / fade < a
      a = 0.0 if a < 0
      (255 * a).round
    end

    def tick_notification
      @notification = nil if @console && @console.visible?
      return nil unless @notification
      elapsed = Kernel.global_tick_count - @notification[:at]
      duration = @notification[:duration]
      unless elapsed < duration
        @notification = nil
        return nil
      end
      alpha = VEX::Notify.alpha elapsed, duration
      grid = @args.grid
      reserved = @args.outputs.reserved
      message = @notification[:message]
      unless message.empty?
        reserved << { x: grid.left, y: grid.bottom, w: logical_width, h: 40, r: 0, g: 0, b: 0, a: alpha,
                      primitive_marker: :solid }
        reserved << { x: grid.left + 60, y: grid.bottom + 30, text: message, r: 255, g: 255, b: 255, a: alpha,
                      primitive_marker: :label }
      end
      reserved << { x: grid.left + 10, y: grid.bottom, w: 40, h: 40, path: "console-logo.png", a: alpha,
                    primitive_marker: :sprite }
      nil
    end

    private

    def __notify__ message, duration, overwrite
      message = message.nil? ? "" : message.to_s
      return nil if !overwrite && @notification && @notification[:message] == message
      @notification = { message: message, at: Kernel.global_tick_count, duration: duration.to_i }
      @console.add_text "* NOTIFY: #{message}" if @console && !message.strip.empty?
      nil
    end
  end
end
