class String
  # The text's lines word-wrapped to `width` characters: a line shorter than
  # the width stays whole, a longer one is split at blanks, and a word longer
  # than the width stands alone. Every piece ends with a line end.
  def wrapped_lines width
    width = width.to_i
    pieces = []
    lines = split("\n", -1)
    lines.pop if lines.length > 1 && lines.last.empty?
    lines = [""] if lines.empty?
    lines.each do |line|
      line = line.rstrip
      if width <= 0 || line.length < width
        pieces << "#{line}\n"
        next
      end
      current = nil
      line.split(" ").each do |word|
        if current.nil?
          current = word
        elsif current.length + 1 + word.length <= width
          current = "#{current} #{word}"
        else
          pieces << "#{current}\n"
          current = word
        end
      end
      pieces << "#{current}\n" if current
    end
    pieces
  end
end

module VEX
  module ConsoleDeprecated
    def addtext *args
      raise "* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\n"
    end

    def addsprite *args
      raise "* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\n"
    end
  end

  # The developer console: an overlay that slides down over the game, shows
  # the log, evaluates Ruby typed at its prompt inside the running game and
  # keeps the command history across runs.
  class Console
    include ConsoleDeprecated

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

      # Stand-ins when the font measures nothing (missing or broken file): the
      # console must still lay itself out.
      FALLBACK_LETTER_SIZE = [10, 20]

      def initialize(font:, size_enum:, line_height:)
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end

      # The box of "W", measured once.
      def letter_size
        @letter_size ||= begin
          w, h = $vex ? $vex.calcstringbox("W", @size_enum, @font) : [0, 0]
          w = FALLBACK_LETTER_SIZE[0] unless w.is_a?(Numeric) && w > 0
          h = FALLBACK_LETTER_SIZE[1] unless h.is_a?(Numeric) && h > 0
          [w, h]
        end
      end

      def line_height_px
        @line_height_px ||= letter_size[1] * @line_height
      end

      def text_width text
        return 0 if text.empty?
        w = $vex ? $vex.calcstringbox(text, @size_enum, @font)[0] : 0
        w.is_a?(Numeric) && w > 0 ? w : text.length * letter_size[0]
      end

      def label x:, y:, text:, color:, alignment_enum: 0
        c = color.to_a
        { x: x, y: y + line_height_px, text: text, font: @font, size_enum: @size_enum,
          alignment_enum: alignment_enum, r: c[0], g: c[1], b: c[2], a: c[3], primitive_marker: :label }
      end
    end

    TOGGLE_KEYS = [:backtick, :tilde, :superscript_two, :section_sign, :ordinal_indicator, :circumflex]
    TOGGLE_CHARS = ["`", "~", "²", "§", "º", "^"]
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"]
    HISTORY_FILE = "logs/console_history.txt"
    DISABLED_NOTICE = "Console is currently disabled (this message will not show up in a production build)."
    FATAL_NOTICE = "* FATAL: The VEX::Console console threw an unhandled exception and has been reset. " \
                   "You should report this exception (along with reproduction steps) to Marrowlark."
    PROMPT_HINT = "Press CTRL+g or ESCAPE to clear the prompt."
    ERROR_MARKERS = ["exception:", "error:", "undefined method", "failed", "syntax error", "deprecated"]
    SUBDUED_MARKERS = ["reloaded", "exported the", "~require~"]

    attr_reader :log, :archived_log, :menu, :font_style, :show_reason, :shown_at, :toggled_at, :toast_ids,
                :command_set_at, :last_command, :last_command_errored, :command_history, :bottom,
                :last_log_lines, :last_log_lines_count, :animation_duration, :logo,
                :background_color, :header_color, :header_2_color, :header_3_color, :code_color, :comment_color,
                :spam_color, :debug_color, :text_color, :warn_color, :error_color, :unfiltered_color,
                :toast_start, :toast_duration
    attr_accessor :max_log_lines, :max_history, :disabled, :locals, :log_offset, :command_history_index,
                  :nonhistory_input

    def initialize
      @font_style = FontStyle.new font: "font.ttf", size_enum: -2, line_height: 1.1
      @menu = Menu.new self
      @disabled = false
      @visible = false
      @log = ["Console ready."]
      @archived_log = []
      @max_log_lines = 1000
      @max_history = 1000
      @log_offset = 0
      @command_history = []
      @command_history_index = -1
      @nonhistory_input = ""
      @logo = "console-logo.png"
      @animation_duration = 60
      @shown_at = -1
      @show_reason = nil
      @toast_ids = []
      @toast_start = nil
      @toast_duration = 0
      @last_log_lines = nil
      @last_log_lines_count = 1
      @locals = {}
      @wheel_inertia = 0
      @background_color = Color.new 0, 0, 0, 255
      @header_color = Color.new 94, 170, 248
      @header_2_color = Color.new 216, 95, 135
      @header_3_color = Color.new 214, 134, 214
      @code_color = Color.new 210, 168, 255
      @comment_color = Color.new 0, 200, 100
      @spam_color = Color.new 160, 160, 160
      @debug_color = Color.new 0, 255, 0
      @text_color = Color.new 255, 255, 255
      @warn_color = Color.new 255, 255, 0
      @error_color = Color.new 255, 80, 80
      @unfiltered_color = Color.new 0, 255, 255
      load_history
    end

    def prompt
      @prompt ||= Prompt.new font_style: @font_style, text_color: @text_color, console_text_width: console_text_width
    end

    # Characters per line, measured once.
    def console_text_width
      @console_text_width ||= begin
        width = ((__logical_width__ - 20) / @font_style.letter_size[0]).to_i
        width < 1 ? 1 : width
      end
    end

    def lines_on_one_page
      @lines_on_one_page ||= begin
        lines = ((__logical_height__ - 4) / @font_style.line_height_px).to_i
        lines < 1 ? 1 : lines
      end
    end

    # --- the frame -----------------------------------------------------------------

    def tick args
      if @disabled
        if __toggle_key_down__? args
          $vex.notify! DISABLED_NOTICE if $vex && $vex.respond_to?(:notify!)
        end
        return
      end
      begin
        render args
        process_inputs args
        return unless @toggled_at && slide_progress > 0 && !@disabled && @visible
        calc args
        prompt.tick
        @menu.tick args
      rescue Exception => e
        __failed__ e
      end
      nil
    end

    def calc args
      now = Kernel.global_tick_count
      if @visible && @show_reason == :toast && @toast_start && @toast_start + @toast_duration < now
        hide
      end
      if $vex && !$vex.paused && @visible && (@show_reason == :exception || @show_reason == :exception_on_load)
        hide
      end
      files_reloaded = $vex && $vex.respond_to?(:files_reloaded) ? $vex.files_reloaded : nil
      if files_reloaded && !files_reloaded.empty?
        __clear_toast__
        @toast_ids = []
      end
    end

    def process_inputs args
      inputs = args.inputs
      keyboard = inputs.keyboard
      if __toggle_key_down__? args
        TOGGLE_KEYS.each { |name| keyboard.key_down.clear_key name }
        inputs.text.clear
        toggle
        keyboard.clear unless @visible
      end
      return unless @visible

      # The character of the toggle key may arrive a frame after the key itself.
      if @toggled_at && @toggled_at >= Kernel.global_tick_count - 1
        inputs.text.reject! { |s| TOGGLE_CHARS.include? s }
      end
      inputs.text.each { |s| prompt << s }
      inputs.text.clear

      __scroll_with_wheel__ inputs.mouse
      @log_offset = 0 if @log_offset < 0

      down = keyboard.key_down
      up = keyboard.key_up
      control = down.control || keyboard.key_held.control
      control_up = up.control
      if down.enter
        eval_the_set_command if slide_progress > 0.5
      elsif down.v && (control || down.meta || keyboard.key_held.meta)
        text = $vex ? $vex.ffi_misc.getclipboard : nil
        prompt << text.to_s if text
      elsif down.home
        prompt.move_cursor_home
      elsif down.end
        prompt.move_cursor_end
      elsif down.up
        if @command_history_index == -1
          @nonhistory_input = current_input_str.dup
        end
        if @command_history_index < @command_history.length - 1
          @command_history_index += 1
          self.current_input_str = @command_history[@command_history_index].dup
        end
      elsif down.down
        if @command_history_index == 0
          @command_history_index = -1
          self.current_input_str = @nonhistory_input
          @nonhistory_input = ""
        elsif @command_history_index > 0
          @command_history_index -= 1
          self.current_input_str = @command_history[@command_history_index].dup
        end
      elsif down.left
        control ? prompt.move_cursor_left_word : prompt.move_cursor_left
      elsif down.right
        control ? prompt.move_cursor_right_word : prompt.move_cursor_right
      elsif down.pageup || (up.b && control_up)
        scroll_up_full
      elsif down.pagedown || (up.f && control_up)
        scroll_down_full
      elsif down.u && control
        scroll_up_half
      elsif down.d && control
        scroll_down_half
      elsif down.escape || (down.g && control)
        prompt.clear
        @command_history_index = -1
        @nonhistory_input = ""
      elsif down.backspace
        prompt.backspace
      elsif down.delete
        prompt.delete
      elsif down.tab
        prompt.autocomplete
      end

      # While the console is open the game sees no keyboard.
      keyboard.key_down.clear
      keyboard.key_up.clear
      keyboard.key_held.clear
    end

    # --- evaluation ------------------------------------------------------------------

    def eval_the_set_command
      cmd = current_input_str.strip
      return nil if cmd.empty?
      @log_offset = 0
      prompt.clear
      @command_history.pop while @command_history.length >= @max_history
      @command_history.unshift cmd
      @command_history_index = -1
      @nonhistory_input = ""
      # Typed commands are kept at once: a crash must not lose them.
      save_history

      if QUIT_COMMANDS.include? cmd
        $vex.request_quit if $vex
        return nil
      end
      if ["./marrowlark-publish", "marrowlark-publish", ".\\marrowlark-publish"].any? { |p| cmd.start_with? p }
        puts "-> #{cmd}"
        puts "* INFO:\nIt looks like you are trying to publish your game. The marrowlark-publish\n" \
             "command must be run from your terminal (not the Marrowlark Console).\n"
        return nil
      end
      if cmd.start_with? ":"
        name = cmd.gsub("-", "_").delete(":")
        # A mistyped name must not switch the console off.
        if respond_to? name
          send name
        else
          puts "-> #{cmd}"
          puts "* ERROR: The Console has no command ~#{cmd}~."
        end
        return nil
      end

      puts "-> #{cmd}"
      @last_command = cmd
      begin
        result = VEX::ConsoleEvaluator.evaluate cmd
        if result.nil?
          puts "=> nil"
        elsif result == :console_silent_eval
          # the command printed what it has to say
        elsif cmd.include?("docs") && result.is_a?(String) && result.start_with?("* ")
          puts "=>\n#{result}"
        else
          puts "=> #{result}"
        end
        @last_command_errored = false
      rescue Exception => e
        try_search_docs e
        first = (e.backtrace || [])[0].to_s
        if first.include?("(eval)") || e.is_a?(SyntaxError)
          puts "* EXCEPTION: #{e}"
        else
          puts "* EXCEPTION: #{e}\n#{e.__backtrace_to_org__}"
        end
      end
      nil
    end

    def try_search_docs e
      @last_command_errored = true
      text = e.to_s
      return unless text.include? "wrong number of arguments"
      name = text.split(":")[0].to_s.delete("'")
      # This interpreter's message names no method: the backtrace's first
      # line does ("...:in add_text").
      if name.include?(" ")
        line = (e.backtrace || [])[0].to_s
        at = line.rindex "in "
        name = at ? line[(at + 3)..-1].to_s.strip : ""
      end
      return if name.include?(" ") || name.empty?
      results = Kernel.__docs_search_results__ name
      return if results.include? "* No results found."
      puts results.join("\n")
      puts "* INFO: #{results.length} matches(s) found in DOCS for ~#{name}~ (see above).\n" \
           "You can search the documentation yourself using the following command in the Console:\n" \
           "#+begin_src ruby\n  docs_search \"#{name}\"\n#+end_src\n"
      log_once :exported_search_results, "The search results above has been seen in logs/puts.txt and docs/search_results.txt."
    rescue Exception => inner
      puts "* FATAL: ~VEX::Console#try_search_docs~\n" \
           "There was an exception searching for docs (~VEX::Console#try_search_docs~). You might want to let Marrowlark know about this.\n" \
           "** INNER EXCEPTION\n#{inner}\n"
    end

    # --- the log -----------------------------------------------------------------------

    def add_text obj, loglevel = -1
      loglevel = loglevel.to_i
      loglevel = -1 if loglevel < 0
      loglevel = 5 if loglevel > 5
      str = obj.to_s
      loglevel = 2 if loglevel == -1 && str.start_with?("!c!")
      prefix = loglevel == -1 ? "" : "!c!#{loglevel}"
      pieces = str.wrapped_lines(console_text_width).map { |piece| prefix + piece.chomp }
      if !pieces.empty? && pieces == @last_log_lines
        @last_log_lines_count += 1
        counted = "#{@last_log_lines[-1]} (#{@last_log_lines_count})"
        n = pieces.length
        if @log.length >= n
          @log[@log.length - n, n] = pieces[0..-2] + [counted]
        end
        return nil
      end
      pieces.each do |piece|
        @log.shift while @log.length > @max_log_lines
        @log << piece
      end
      @last_log_lines_count = 1
      @last_log_lines = pieces
      nil
    end

    def add_sprite hash
      hash[:id] ||= :"id_#{hash[:path]}_#{Time.now.to_i}"
      if @last_sprite && @last_sprite[:id] == hash[:id] && @log[@last_sprite_index].equal?(@last_sprite)
        @log[@last_sprite_index] = hash
      else
        @log.shift while @log.length > @max_log_lines
        @log << hash
        @last_sprite_index = @log.length - 1
      end
      @last_sprite = hash
      @last_log_lines = nil
      nil
    end

    def add_primitive obj
      obj.is_a?(Hash) ? add_sprite(obj) : add_text(obj)
    end

    def clear
      @log = []
      @archived_log = []
      @last_log_lines = nil
      @log_offset = 0
      prompt.clear
      :console_silent_eval
    end

    # --- scrolling ---------------------------------------------------------------------

    def scroll_to_bottom
      @log_offset = 0
    end

    def scroll_up_full
      @log_offset = [@log_offset + lines_on_one_page, @log.length].min
    end

    def scroll_up_half
      @log_offset = [@log_offset + lines_on_one_page / 2, @log.length].min
    end

    def scroll_down_full
      @log_offset = [@log_offset - lines_on_one_page, 0].max
    end

    def scroll_down_half
      @log_offset = [@log_offset - lines_on_one_page / 2, 0].max
    end

    # --- showing and hiding ------------------------------------------------------------

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def ready?
      visible? && !@toggled_at.nil? && @toggled_at + @animation_duration < Kernel.global_tick_count
    end

    def show reason = nil
      @shown_at = Kernel.global_tick_count
      @show_reason = reason
      toggle unless @visible
      nil
    end

    def open reason = nil
      show reason
    end

    def hide
      return nil unless @visible
      toggle
      @archived_log.concat @log
      @archived_log.shift(@archived_log.length - @max_log_lines) if @archived_log.length > @max_log_lines
      @log = []
      @last_log_lines = nil
      @log_offset = 0
      @show_reason = nil
      __clear_toast__
      nil
    end

    def close
      hide
    end

    def toggle
      return nil if @disabled
      if @visible
        $vex.hide_cursor if $vex && @cursor_was_hidden
      else
        @cursor_was_hidden = $vex && !$vex.cursor_shown?
        $vex.show_cursor if $vex && @cursor_was_hidden
      end
      @visible = !@visible
      @toggled_at = Kernel.global_tick_count
      nil
    end

    def enable
      @disabled = false
    end

    def disable
      @disabled = true
      @visible = false
    end

    def slide_progress
      return 0.0 unless @toggled_at
      t = (Kernel.global_tick_count - @toggled_at).to_f / @animation_duration
      t = 0.0 if t < 0
      t = 1.0 if t > 1
      @visible ? 1 - (1 - t)**6 : (1 - t)**6
    end

    # --- toasts ------------------------------------------------------------------------

    def toast id, *messages
      toast_extended id, nil, *messages
    end

    def perma_toast id = nil, messages
      toast_extended id, 36000, *messages
    end

    def toast_extended id = nil, duration = nil, *messages
      raise __toast_signature_error__ unless id.is_a? Symbol
      now = Kernel.global_tick_count
      return nil if @visible && @show_reason == :toast && @toast_start && @toast_start + 300 >= now
      return nil if @toast_ids.include? id
      @toast_start = now
      log_once :perma_toast_tip, "Use console.perma_toast to show the toast for longer."
      add_text "* toast :#{id}"
      puts "* TOAST: :#{id}"
      lines = 0
      messages.each do |message|
        add_text "** #{message}"
        puts "** #{message}"
        lines += message.to_s.wrapped_lines(console_text_width).length
      end
      show :toast
      @toast_duration += duration || (300 + 60 * lines)
      @toast_ids << id
      set_command "$vex.console.hide", :toast
      nil
    end

    def forget_toasts
      @toast_ids = []
    end

    # --- pre-filled commands ---------------------------------------------------------------

    def set_command_extended opts
      opts = { command: "puts 'Hello World'", histories: [], show_reason: nil, force: false }.merge(opts)
      command = opts[:command].to_s
      @command_history.concat opts[:histories].map(&:to_s)
      @command_history << command unless @command_history.last == command
      @command_history.pop while @command_history.length > @max_history
      now = Kernel.global_tick_count
      if @command_set_at != now || opts[:force]
        self.current_input_str = command
      end
      @command_set_at = now
      @command_history_index = -1
      save_history
      nil
    end

    def set_command_with_history_silent command, histories, show_reason = nil
      set_command_extended command: command, histories: histories, show_reason: show_reason
    end

    def set_command_silent command, show_reason = nil
      set_command_extended command: command, histories: [], show_reason: show_reason
    end

    def set_command command, show_reason = nil
      set_command_silent command, show_reason
      show show_reason
    end

    def set_command_with_history command, histories, show_reason = nil
      set_command_with_history_silent command, histories, show_reason
      show show_reason
    end

    def system_command
      $vex && $vex.platform == "Mac OS X" ? "open" : "start"
    end

    def set_system_command command, show_reason = nil
      set_command "$vex.system \"#{system_command} #{command}\"", show_reason
    end

    def current_input_str
      prompt.current_input_str
    end

    def current_input_str= value
      prompt.current_input_str = value
    end

    # --- the history file -----------------------------------------------------------------

    # The file lists the commands oldest first; an overlong file keeps its
    # newest commands, and a command listed twice is kept once, where it was
    # last used.
    def load_history
      @command_history = []
      text = $vex ? $vex.ffi_file.read(HISTORY_FILE) : nil
      return nil unless text.is_a? String
      text = text.chomp("\n").chomp("\r")
      lines = text.split("\n").map { |line| line.chomp("\r") }.reject(&:empty?)
      seen = {}
      lines.reverse_each do |line|
        next if seen[line]
        seen[line] = true
        @command_history << line
        break if @command_history.length >= @max_history
      end
      nil
    end

    # A failure to write is ignored: the history lives on in memory.
    def save_history
      return nil unless $vex
      $vex.ffi_file.write_root HISTORY_FILE, @command_history.reverse.join("\n")
      nil
    rescue Exception
      nil
    end

    # --- drawing -----------------------------------------------------------------------

    def render args
      return nil unless @toggled_at
      p = slide_progress
      return nil if p <= 0
      grid = args.grid
      reserved = args.outputs.reserved
      left = grid.left
      right = grid.right
      top = grid.top
      w = __logical_width__
      h = __logical_height__
      line_height = @font_style.line_height_px
      @bottom = top - h * p
      bg = @background_color.to_a
      reserved << { x: left, y: @bottom, w: w, h: h, r: bg[0], g: bg[1], b: bg[2], a: (bg[3] * p).to_i,
                    primitive_marker: :solid }
      logo_row = args.layout.rect(row: 0, h: 1)[:center_y]
      reserved << { x: 20, y: @bottom + (logo_row - 44), w: 100, h: 100, path: @logo, a: (80.0 * p).to_i,
                    primitive_marker: :sprite }
      y = @bottom + 2
      prompt.render args, x: left + 10, y: y
      y += 1.5 * line_height
      tc = @text_color.to_a
      reserved << { x: left, y: y, x2: right, y2: y, r: tc[0], g: tc[1], b: tc[2], a: (tc[3] * p).to_i,
                    primitive_marker: :line }
      y += line_height / 2
      y = __render_entries__ reserved, @log, left, y, top, p, false
      if y <= top
        sy = y + line_height / 2
        reserved << { x: left, y: sy, x2: right, y2: sy, r: tc[0], g: tc[1], b: tc[2], a: (tc[3] * 0.25 * p).to_i,
                      primitive_marker: :line }
        y += line_height
        __render_entries__ reserved, @archived_log, left, y, top, p, true
      end
      if @log_offset > 0
        reserved << { x: right - 5, y: top - 5, text: "[#{@log_offset}/#{@log.length}]", font: @font_style.font,
                      size_enum: @font_style.size_enum, alignment_enum: 2, r: tc[0], g: tc[1], b: tc[2], a: tc[3],
                      primitive_marker: :label }
      end
      if current_input_str.length < 100
        reserved << { x: grid.right - 10, y: @bottom + 5, text: PROMPT_HINT, font: @font_style.font,
                      size_enum: @font_style.size_enum, alignment_enum: 2, vertical_alignment_enum: 0,
                      r: 80, g: 80, b: 80, a: (255 * p).to_i, primitive_marker: :label }
      end
      nil
    end

    # The colour of a text entry of the log.
    def color_for text
      if text.start_with?("!c!")
        case text[3]
        when "0" then return @spam_color
        when "1" then return @debug_color
        when "3" then return @warn_color
        when "4" then return @error_color
        when "5" then return @unfiltered_color
        end
        text = text[4..-1].to_s
      end
      stripped = text.strip
      return @code_color if stripped.start_with?("#+begin_src") || stripped.start_with?("#+end_src")
      symbol = text.delete("*").strip
      return @code_color if symbol.start_with?(":") && !symbol.include?(" ") && !symbol.include?("=>")
      return @comment_color if stripped.start_with? "# "
      return @text_color if text.start_with? "|"
      return @error_color if __marked__? text, ERROR_MARKERS
      return @text_color.mult_alpha(0.5) if text.start_with?("* INFO: ") && __marked__?(text, SUBDUED_MARKERS)
      unless text.include? ".rb"
        return @header_color if text.start_with? "* "
        return @header_2_color if text.start_with? "** "
        return @header_3_color if text.start_with? "*** "
        return @header_color if text.start_with? "===="
      end
      @text_color
    end

    private

    def __logical_width__
      $vex ? $vex.logical_width : 1280
    end

    def __logical_height__
      $vex ? $vex.logical_height : 720
    end

    def __toggle_key_down__? args
      down = args.inputs.keyboard.key_down
      TOGGLE_KEYS.any? { |name| down.__slot__ name }
    end

    def __scroll_with_wheel__ mouse
      wheel = mouse.wheel
      if wheel
        wy = wheel[:y].to_f
        @wheel_inertia = 1 if wy > 0
        @wheel_inertia = -1 if wy < 0
      end
      @wheel_inertia = 0 if mouse.click
      return if @wheel_inertia == 0
      @wheel_inertia *= 0.7
      @log_offset += @wheel_inertia > 0 ? 1 : -1
      @wheel_inertia = 0 if @wheel_inertia.abs < 0.01
      @log_offset = 0 if @log_offset < 0
      @log_offset = @log.length if @log_offset > @log.length
    end

    def __marked__? text, markers
      lower = text.downcase.gsub("outputsdeprecated", "")
      markers.any? { |marker| lower.include?(marker) && !lower.include?(":#{marker}") }
    end

    # Draws entries from the newest (less the scroll offset) back until the
    # top of the screen; returns the next free y.
    def __render_entries__ reserved, entries, left, y, top, p, archived
      line_height = @font_style.line_height_px
      index = entries.length - @log_offset - 1
      while index >= 0
        entry = entries[index]
        if entry.is_a? Hash
          reserved << { x: left + 10, y: y + 5, w: entry[:w], h: entry[:h], path: entry[:path],
                        primitive_marker: :sprite }
          y += entry[:h].to_i + 10
        else
          text = entry.to_s
          color = color_for(text).to_a
          alpha = color[3] * p
          alpha *= 0.5 if archived
          shown = text.start_with?("!c!") ? text[4..-1].to_s : text
          reserved << { x: left + 10, y: y + line_height, text: shown, font: @font_style.font,
                        size_enum: @font_style.size_enum, r: color[0], g: color[1], b: color[2], a: alpha.to_i,
                        primitive_marker: :label }
          y += line_height
        end
        break if y > top
        index -= 1
      end
      y
    end

    def __clear_toast__
      @toast_start = nil
      @toast_duration = 0
    end

    def __failed__ e
      begin
        puts e.to_s
        puts e.__backtrace_to_org__
        puts FATAL_NOTICE
      rescue Exception
        nil
      end
      disable
      original_puts "#{e}\n#{e.__backtrace_to_org__}\n#{FATAL_NOTICE}"
    end

    def __toast_signature_error__
      "* ERROR:\n" \
      "args.vex.console.toast has the following signature:\n" \
      "\n" \
      "  def toast id, *messages\n" \
      "  end\n" \
      "\n" \
      "The id property uniquely defines the message and must be\n" \
      "a symbol.\n" \
      "\n" \
      "After that, you can provide all the objects you want to\n" \
      "look at.\n" \
      "\n" \
      "Example:\n" \
      "\n" \
      "  args.vex.console.toast :say_hello,\n" \
      "                            \"Hello world.\",\n" \
      "                            args.state.tick_count\n" \
      "\n" \
      "Toast messages autohide after 5 seconds.\n" \
      "\n" \
      "If you need to look at something for longer, use\n" \
      "args.vex.console.perma_toast instead (which you can manually dismiss).\n" \
      "\n"
    end
  end
end
