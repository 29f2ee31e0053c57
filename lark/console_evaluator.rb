module VEX
  # The runtime library's own reference: every class and module of VEX with
  # its methods and their parameters, read from the live library. The
  # console's `docs` and `docs_search` answer from it.
  module Docs
    class << self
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
        VEX::Docs.classes_text
      end

      def docs_search words = nil, &block
        results = VEX::Docs.search_results words, &block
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
  def self.docs_classes
    VEX::Docs.classes_text
  end

  def self.__docs_search_results__ words = nil
    VEX::Docs.search_results words
  end
end
