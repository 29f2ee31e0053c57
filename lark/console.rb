module VEX
  # The developer console. It keeps its log, its show state and the command
  # waiting at its prompt; it draws nothing yet.
  class Console
    class Color
      def initialize r, g, b, a = 255
        @color = [r, g, b, a]
      end

      def mult_alpha f
        Color.new @color[0], @color[1], @color[2], (@color[3] * f).to_i
      end

      def to_a
        @color
      end

      def to_h
        { r: @color[0], g: @color[1], b: @color[2], a: @color[3] }
      end

      def to_s
        "VEX::Console::Color #{to_h}"
      end
    end

    class FontStyle
      attr_reader :font, :size_enum, :line_height

      def initialize font:, size_enum:, line_height:
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end
    end

    attr_reader :log, :archived_log, :menu, :font_style, :show_reason, :shown_at, :toggled_at, :toast_ids,
                :command_set_at, :last_command
    attr_accessor :max_log_lines, :disabled, :locals

    def initialize
      @font_style = FontStyle.new font: "font.ttf", size_enum: -2, line_height: 1.1
      @menu = Menu.new self
      @disabled = false
      @visible = false
      @log = ["Console ready."]
      @archived_log = []
      @max_log_lines = 1000
      @shown_at = -1
      @show_reason = nil
      @toast_ids = []
      @locals = {}
    end

    def prompt
      @prompt ||= Prompt.new
    end

    def tick args
    end

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def ready?
      visible? && @toggled_at && @toggled_at + 60 < Kernel.global_tick_count
    end

    def show reason = nil
      @shown_at = Kernel.global_tick_count
      @show_reason = reason
      return if @visible || @disabled
      @visible = true
      @toggled_at = Kernel.global_tick_count
    end

    def open reason = nil
      show reason
    end

    def hide
      return unless @visible
      @visible = false
      @toggled_at = Kernel.global_tick_count
      @archived_log.concat @log
      @archived_log.shift while @archived_log.length > @max_log_lines
      @log = []
    end

    def close
      hide
    end

    def toggle
      @visible ? hide : show
    end

    def enable
      @disabled = false
    end

    def disable
      @disabled = true
      @visible = false
    end

    def add_text obj, loglevel = -1
      text = loglevel >= 0 ? "!c!#{loglevel}#{obj}" : obj.to_s
      @log << text
      @log.shift while @log.length > @max_log_lines
    end

    def add_sprite hash
      @log << hash
    end

    def add_primitive obj
      obj.is_a?(Hash) ? add_sprite(obj) : add_text(obj)
    end

    def toast id, *messages
      return if @toast_ids.include? id
      @toast_ids << id
      messages.each { |m| add_text m }
      show :toast
    end

    def forget_toasts
      @toast_ids = []
    end

    def set_command command, show_reason = nil
      prompt.current_input_str = command.to_s
      @command_set_at = Kernel.global_tick_count
      show show_reason if show_reason
    end

    def set_command_silent command, show_reason = nil
      prompt.current_input_str = command.to_s
      @command_set_at = Kernel.global_tick_count
    end

    def current_input_str
      prompt.current_input_str
    end

    def current_input_str= value
      prompt.current_input_str = value
    end

    def clear
      @log = []
      @archived_log = []
      prompt.clear
      :console_silent_eval
    end

    def save_history
    end
  end
end
