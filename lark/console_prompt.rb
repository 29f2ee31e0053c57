module VEX
  class Console
    # The line typed at the console: editing, the cursor, Tab completion and
    # drawing with its cursor.
    class Prompt
      # Characters that end a word for the word-wise cursor moves.
      WORD_LIMITER_CHARS = ["`", "~", "!", "@", "#", "$", "%", "^", "&", "*", "-", "=", "+", "(", ")", "[", "]",
                            "{", "}", "|", ";", ":", "'", "\"", ",", ".", "<", ">", "/", "?", "_", " ", "\t",
                            "\n", "\0"]

      PROMPT_TEXT = "-> "

      attr_reader :current_input_str, :cursor_position, :cursor_pixel_offset, :font_style, :text_color,
                  :cursor_color, :console_text_width, :autocomplete_prefix, :next_candidate_index,
                  :last_input_str, :last_input_str_changed, :insertion_tick

      def initialize font_style: nil, text_color: nil, console_text_width: nil
        @font_style = font_style
        @text_color = text_color || Color.new(255, 255, 255)
        @console_text_width = console_text_width || 80
        @cursor_color = Color.new 187, 21, 6
        @current_input_str = ""
        @cursor_position = 0
        @cursor_pixel_offset = 0
        @autocomplete_prefix = nil
        @autocomplete_base = nil
        @next_candidate_index = 0
        @insertion_tick = nil
        @last_input_str = nil
        @last_input_str_changed = false
        __update_cursor_offset__
      end

      # --- editing -------------------------------------------------------------

      def << str
        str = str.to_s
        @current_input_str = @current_input_str[0, @cursor_position] + str + @current_input_str[@cursor_position..-1].to_s
        @cursor_position += str.length
        @insertion_tick = Kernel.global_tick_count
        __reset_autocomplete__
        __update_cursor_offset__
        self
      end

      def backspace
        return if @current_input_str.empty? || @cursor_position == 0
        @current_input_str = @current_input_str[0, @cursor_position - 1] + @current_input_str[@cursor_position..-1].to_s
        @cursor_position -= 1
        __reset_autocomplete__
        __update_cursor_offset__
      end

      def delete
        return if @current_input_str.empty? || @cursor_position >= @current_input_str.length
        @cursor_position += 1
        backspace
      end

      def move_cursor_left
        __cursor_to__ @cursor_position - 1
      end

      def move_cursor_right
        __cursor_to__ @cursor_position + 1
      end

      def move_cursor_home
        __cursor_to__ 0
      end

      def move_cursor_end
        __cursor_to__ @current_input_str.length
      end

      # Back one position; from a word-ending character back over the run of
      # them, from any other back to the start of its word.
      def move_cursor_left_word
        return if @cursor_position <= 0
        pos = @cursor_position - 1
        if __limiter__? @current_input_str[pos]
          pos -= 1 while pos > 0 && __limiter__?(@current_input_str[pos - 1])
        else
          pos -= 1 while pos > 0 && !__limiter__?(@current_input_str[pos - 1])
        end
        __cursor_to__ pos
      end

      def move_cursor_right_word
        length = @current_input_str.length
        return if @cursor_position >= length
        pos = @cursor_position + 1
        if __limiter__? @current_input_str[pos - 1]
          pos += 1 while pos < length && __limiter__?(@current_input_str[pos])
        else
          pos += 1 while pos < length && !__limiter__?(@current_input_str[pos])
        end
        __cursor_to__ pos
      end

      # Replacing the whole text (history, pre-filled commands) keeps a
      # completion that is under way.
      def current_input_str= value
        @current_input_str = value.to_s.dup
        @cursor_position = @current_input_str.length
        __update_cursor_offset__
      end

      def clear
        @current_input_str = ""
        @cursor_position = 0
        __reset_autocomplete__
        __update_cursor_offset__
      end

      # --- completion ----------------------------------------------------------

      # The first Tab prints the candidates; every later one puts the next
      # candidate after the text the completion started from.
      def autocomplete
        if @autocomplete_prefix.nil?
          text = @current_input_str
          dot = text.rindex "."
          @autocomplete_base = dot ? text[0..dot] : ""
          @autocomplete_prefix = dot ? text[(dot + 1)..-1].to_s : text
          @next_candidate_index = 0
          candidates = Prompt.candidates @autocomplete_base, @autocomplete_prefix
          puts "* AUTOCOMPLETE CANDIDATES: #{text}.."
          puts pretty_print_strings_as_table(candidates)
          return nil
        end
        candidates = Prompt.candidates @autocomplete_base, @autocomplete_prefix
        return nil if candidates.empty?
        @next_candidate_index = 0 if @next_candidate_index >= candidates.length
        candidate = candidates[@next_candidate_index]
        candidate = "#{candidate[0..-2]} = " if candidate.end_with?("=") && candidate.length > 1
        @next_candidate_index = (@next_candidate_index + 1) % candidates.length
        @current_input_str = @autocomplete_base + candidate
        @cursor_position = @current_input_str.length
        __update_cursor_offset__
        nil
      rescue Exception => e
        puts "* BUG: Tab autocompletion failed. Let us know about this.\n#{e}"
        nil
      end

      # The object the text before the last "." names (the console's own scope
      # when there is no "."), and its names that start with the prefix.
      def self.candidates base, prefix
        receiver = if base.empty?
                     VEX::ConsoleEvaluator
                   else
                     begin
                       VEX::ConsoleEvaluator.evaluate_quietly base[0..-2]
                     rescue NameError, NoMethodError
                       return []
                     end
                   end
        methods = $vex ? $vex.autocomplete_methods(receiver) : []
        methods.map(&:to_s).select { |name| name.start_with? prefix.to_s }
      end

      def pretty_print_strings_as_table items
        Prompt.strings_table items, @console_text_width
      end

      # A table of the candidates as wide as the console allows; a candidate
      # wider than the console still gets its one column.
      def self.strings_table items, width
        items = items.map(&:to_s)
        return "+--------+\n| (none) |\n+--------+" if items.empty?
        longest = items.map(&:length).max
        cell_width = longest + 2
        column_width = cell_width + 2
        columns = width.to_i / column_width
        columns = 1 if columns < 1
        columns = items.length if columns > items.length
        separator = "+" + ("-" * cell_width + "+") * columns
        lines = []
        items.each_slice(columns) do |row|
          lines << separator
          line = "|"
          columns.times do |i|
            cell = row[i]
            line += cell ? "#{" " * (longest - cell.length)} #{cell} |" : "#{" " * cell_width}|"
          end
          lines << line.gsub("  |  ", "     ")
        end
        lines << separator
        lines.join("\n") + "\n"
      end

      # --- drawing and change detection ------------------------------------------

      def render(args, x:, y:)
        reserved = args.outputs.reserved
        reserved << @font_style.label(x: x, y: y, text: "#{PROMPT_TEXT}#{@current_input_str}", color: @text_color)
        top = y + @font_style.letter_size[1] + 4
        c = @cursor_color.to_h
        [0.5, 1].each do |dx|
          cx = x + @cursor_pixel_offset + dx
          reserved << { x: cx, y: y + 5, x2: cx, y2: top, r: c[:r], g: c[:g], b: c[:b], a: c[:a],
                        primitive_marker: :line }
        end
        nil
      end

      def tick
        if @insertion_tick && @insertion_tick < Kernel.global_tick_count && @current_input_str != @last_input_str
          @last_input_str_changed = true
          @last_input_str = @current_input_str.dup
          @insertion_tick = nil
        else
          @last_input_str_changed = false
        end
      end

      private

      def __limiter__? char
        WORD_LIMITER_CHARS.include? char
      end

      def __cursor_to__ pos
        length = @current_input_str.length
        pos = 0 if pos < 0
        pos = length if pos > length
        @cursor_position = pos
        __update_cursor_offset__
      end

      def __reset_autocomplete__
        @autocomplete_prefix = nil
        @autocomplete_base = nil
        @next_candidate_index = 0
      end

      def __update_cursor_offset__
        @cursor_pixel_offset = @font_style ? @font_style.text_width(PROMPT_TEXT + @current_input_str[0, @cursor_position]) : 0
      end
    end
  end
end
