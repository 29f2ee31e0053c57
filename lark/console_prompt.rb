module VEX
  class Console
    # The text typed at the console's prompt.
    class Prompt
      attr_accessor :current_input_str

      def initialize font_style: nil, text_color: nil, console_text_width: nil
        @current_input_str = ""
      end

      def clear
        @current_input_str = ""
      end
    end
  end
end
