module VEX
  # Formatting of game and library messages on their way to the engine log.
  # Every form here stays silent in a production build, except the entry
  # points that must always reach the log (Kernel#puts, the level methods).
  class Log
    @once ||= {}

    class << self
      def production?
        $vex && $vex.production
      end

      def reset
        @once = {}
      end

      # Kernel#puts once a runtime exists.
      def kernel_puts args
        __append_puts_file__ args unless production?
        args.each do |obj|
          text = obj.to_s
          text = "#{text} (#{caller[0..2].join(", ")})" if $puts_with_caller
          $vex.log_info text
        end
        if $trace_enabled
          $trace_puts ||= []
          indent = " " * (8 * ($trace_call_depth || 0))
          $trace_puts << "\n" + args.map { |a| "#{indent}#{a}" }.join("\n")
        end
      end

      # A failed append is reported once, straight to the engine log: going
      # through puts again would fail the same way, without end.
      def __append_puts_file__ args
        ok = begin
          $vex.append_file_root "logs/puts.txt", args.map(&:to_s).join("\n") + "\n"
        rescue Exception => e
          @puts_file_error = e.to_s
          false
        end
        if ok
          @puts_file_failed = false
        elsif !@puts_file_failed
          @puts_file_failed = true
          $vex.log_warn "* WARNING: Appending to logs/puts.txt failed#{@puts_file_error ? ": #{@puts_file_error}" : ""}. " \
                        "Printed text still reaches the log."
        end
      rescue Exception
        nil
      end

      def join_lines x
        return x if x.is_a? String
        return x.to_s unless x.is_a? Array
        return "" if x.empty?
        return x[0].to_s if x.length == 1
        x.map(&:to_s).join("\n")
      end

      def headline name
        body = join_lines(yield)
        "* #{name}\n" + body.lines.map { |l| "  #{l.chomp}" }.join("\n")
      end

      def dynamic_block
        "#+BEGIN:\n#{join_lines(yield)}\n#+END:\n\n"
      end

      def write_to_log_and_puts *args
        return if production?
        $vex.append_file_root "logs/log.txt", args.map(&:to_s).join("\n") + "\n"
        args.each { |arg| $vex.log arg, VEX::Log }
        nil
      end

      def write_to_log_and_print *args
        return if production?
        text = args.map(&:to_s).join("\n")
        $vex.append_file_root "logs/log.txt", text
        original_puts text
        nil
      end

      def print *args
        write_to_log_and_print(*args)
      end

      def puts *args
        message = args.length > 1 && !args[1].nil? ? args[1] : args[0]
        write_to_log_and_puts message
      end

      def puts_important *args
        return if production?
        $vex.append_file_root "logs/log.txt", args.map(&:to_s).join("\n")
        $vex.notify! "Important notification occurred." if $vex.respond_to? :notify!
        args.each { |arg| $vex.log arg }
        nil
      end

      def puts_info *args
        puts titled("INFO", args)
      end

      def puts_error *args
        puts titled("ERROR", args)
      end

      def titled kind, args
        args = [nil] if args.empty?
        title = args[0].to_s
        additional = args.length > 1 ? join_lines(args[1..-1]) : ""
        if !title.include?("\n") && additional.include?("\n")
          headline("#{kind}: #{title}") { dynamic_block { additional } }
        elsif title.include?("\n")
          headline("#{kind}: ") { dynamic_block { join_lines(args) } }
        else
          "* #{kind}: #{title} #{additional}".strip
        end
      end

      def once_id ids
        ids.inspect
      end

      def puts_once *ids, message
        return if production?
        id = once_id ids
        return if @once[id]
        @once[id] = id
        arguments = $vex.cli_arguments
        unless arguments.key?(:replay) || arguments.key?(:record)
          $vex.notify! "Open the Marrowlark Console by pressing [`] [~] [²] [^] [º] or [§]. [Message ID: #{id}]." if $vex.respond_to? :notify!
        end
        write_to_log_and_puts ""
        write_to_log_and_puts message.to_s.strip
        write_to_log_and_puts ""
        write_to_log_and_puts "[Message ID: #{id}]"
        write_to_log_and_puts ""
      end

      def puts_once_info *ids, message
        return if production?
        id = once_id ids
        return if @once[id]
        @once[id] = id
        puts_info message
      end
    end
  end
end
