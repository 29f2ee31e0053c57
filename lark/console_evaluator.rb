module VEX
  # What the console's `docs` and `docs_search` answer from: the game
  # developer's guide (docs/docs.md, all its pages in one Markdown text, built
  # beside the executable; a packaged game has none) and the runtime
  # library's own reference, every class and module of VEX with its methods
  # and their parameters, read from the live library.
  module Docs
    GUIDE_FILE = "docs/docs.md"
    # Lines of a matching section shown under its heading.
    GUIDE_LINES_SHOWN = 3

    class << self
      # The guide's sections in order: { page:, title:, level:, anchor:, lines: }.
      # Empty when the guide is not there.
      def guide_sections
        return @guide_sections if @guide_sections
        text = begin
          $vex ? $vex.read_file(GUIDE_FILE) : nil
        rescue Exception
          nil
        end
        @guide_sections = text ? parse_guide(text) : []
      end

      # Forgets the guide read, so the next question reads it again.
      def reload_guide!
        @guide_sections = nil
      end

      def parse_guide text
        sections = []
        page = nil
        current = nil
        in_code = false
        text.each_line do |raw|
          line = raw.chomp
          if line.start_with? "```"
            in_code = !in_code
          elsif !in_code && (level = heading_level(line))
            title = line[level..-1].strip
            page = title if level == 1
            current = { page: page, title: title, level: level, lines: [] }
            sections << current
            next
          end
          current[:lines] << line if current && !line.strip.empty?
        end
        sections
      end

      def heading_level line
        level = 0
        level += 1 while line[level] == "#"
        level.between?(1, 6) && line[level] == " " ? level : nil
      end

      def guide_contents
        sections = guide_sections.select { |s| s[:level] <= 2 }
        return nil if sections.empty?
        lines = sections.map { |s| "#{s[:level] == 1 ? "**" : "***"} #{s[:title]}" }
        "* DOCS: The game developer's guide
" + lines.join("\n") + "\n" \
        "** Search the guide and the runtime library in the Console with:\n#+begin_src ruby\n  docs_search \"sprite\"\n#+end_src\n"
      end

      # The guide's sections that hold every word (any case), each as its
      # heading and the first lines that hold a word.
      def guide_results words
        terms = words.to_s.downcase.split(" ")
        return [] if terms.empty?
        guide_sections.each_with_object([]) do |section, results|
          text = ([section[:title]] + section[:lines]).join("\n").downcase
          next unless terms.all? { |t| text.include? t }
          heading = section[:level] == 1 ? section[:title] : "#{section[:page]} > #{section[:title]}"
          shown = section[:lines].select { |l| terms.any? { |t| l.downcase.include? t } }.first(GUIDE_LINES_SHOWN)
          results << "** #{heading}\n" + shown.map { |l| "   #{l.strip}" }.join("\n")
        end
      end

      # One line per method: "VEX::Console#add_text(obj, loglevel = ...)".
      def method_lines
        lines = []
        each_module do |mod|
          name = mod.name.to_s
          mod.singleton_methods(false).map(&:to_s).sort.each do |m|
            next if m.start_with? "__"
            lines << "#{name}.#{m}#{parameters_text(mod.method(m.to_sym))}"
          end
          mod.instance_methods(false).map(&:to_s).sort.each do |m|
            next if m.start_with? "__"
            lines << "#{name}##{m}#{parameters_text(mod.instance_method(m.to_sym))}"
          end
        end
        lines
      end

      def each_module
        seen = {}
        pending = [VEX]
        until pending.empty?
          mod = pending.shift
          next if seen[mod]
          seen[mod] = true
          yield mod
          mod.constants.sort.each do |c|
            value = begin
              mod.const_get c
            rescue Exception
              nil
            end
            pending << value if value.is_a?(Module) && value.name.to_s.start_with?("VEX::")
          end
        end
      end

      def parameters_text method
        params = method.parameters
        return "" if params.empty?
        "(" + params.map { |kind, name| parameter_text kind, name }.join(", ") + ")"
      rescue Exception
        ""
      end

      def parameter_text kind, name
        case kind
        when :req then name.to_s
        when :opt then "#{name} = ..."
        when :rest then "*#{name}"
        when :keyreq then "#{name}:"
        when :key then "#{name}: ..."
        when :keyrest then "**#{name}"
        when :block then "&#{name}"
        else name.to_s
        end
      end

      def classes_text
        lines = []
        each_module { |mod| lines << "** #{mod.name} (#{method_count mod} methods)" }
        "* DOCS: The runtime library's classes and modules\n" + lines.join("\n") + "\n" \
        "** Search them in the Console with:\n#+begin_src ruby\n  docs_search \"add_text\"\n#+end_src\n"
      end

      def method_count mod
        mod.singleton_methods(false).length + mod.instance_methods(false).length
      end

      # The lines holding every word (any case); "* No results found." alone
      # when none does.
      def search_results words = nil, &block
        terms = words.to_s.downcase.split(" ")
        results = method_lines.select do |line|
          lower = line.downcase
          terms.all? { |t| lower.include? t } && (block.nil? || block.call(line))
        end
        results.empty? ? ["* No results found."] : results
      end
    end
  end

  # The scope in which console commands run: its singleton methods are what a
  # command can call without a receiver.
  class ConsoleEvaluator
    class << self
      def args
        $args
      end

      def vex
        $vex
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      def locals
        @locals ||= {}
      end

      def docs
        [VEX::Docs.classes_text, VEX::Docs.guide_contents].compact.join
      end

      # The library's methods first, then the guide's sections.
      def docs_search words = nil, &block
        methods = VEX::Docs.search_results(words, &block) - ["* No results found."]
        guide = block ? [] : VEX::Docs.guide_results(words)
        results = methods + guide
        results = ["* No results found."] if results.empty?
        text = "* DOCS SEARCH: #{words}\n" + results.join("\n") + "\n"
        $vex.write_file_root "docs/search_results.txt", text if $vex
        text
      end

      def search words = nil, &block
        docs_search words, &block
      end

      def export_docs!
        text = VEX::Docs.method_lines.join("\n") + "\n"
        $vex.write_file_root "docs/docs.txt", text if $vex
        "* INFO: The method list was exported to docs/docs.txt."
      end

      # Runs a console command in this scope. Local variables assigned by one
      # command are handed to the next through `locals` (also when the command
      # raised), and `_` is the previous command's value.
      def evaluate __console_cmd__
        instance_eval __console_text__(__console_cmd__)
      end

      # The value of an expression for completion; nothing is printed.
      def evaluate_quietly __console_cmd__
        evaluate __console_cmd__
      end

      def __console_text__ cmd
        names = locals.keys.reject { |n| n.to_s.start_with? "__console_" }
        names.map { |n| "#{n} = locals[:#{n}]" }.join("\n") +
          "\n" \
          "\n" \
          "locals[:args] ||= $args\n" \
          "locals[:vex]  ||= $vex\n" \
          "\n" \
          "begin\n" \
          "  _ = begin\n" \
          "    #{cmd}\n" \
          "  end\n" \
          "ensure\n" \
          "  local_variables.each do |name|\n" \
          "    next if name.to_s.start_with? \"__console_\"\n" \
          "    locals[name] = eval(name.to_s)\n" \
          "  end\n" \
          "end\n"
      end
    end
  end
end

module Kernel
  # What the console's "docs" button shows: the same as the docs command.
  def self.docs_classes
    VEX::ConsoleEvaluator.docs
  end

  def self.__docs_search_results__ words = nil
    VEX::Docs.search_results words
  end
end
