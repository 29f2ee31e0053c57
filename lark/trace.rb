module VEX
  # Method-call tracing of game classes. trace!(obj), typically at the top of
  # tick, wraps every method obj's class defines itself: each call is written,
  # indented by nesting depth, with its arguments and duration, into a trace
  # text that is appended to logs/trace.txt together with per-method timing
  # statistics. Reloading a file or a full reset removes the tracing.
  module Trace
    TRACE_FILE = "logs/trace.txt"
    HINT = "Add trace!(SOMEOBJECT) to the top of ~tick~ and this file will be populated with invocation information.\n"
    ALIAS_PREFIX = "__trace_original_"
    SLOW_MS = 10

    # Never wrapped: the general Object and Kernel methods, and the names the
    # engine or the runtime call on game objects.
    IGNORED_METHODS = [
      :class, :send, :__send__, :public_send, :respond_to?, :respond_to_missing?, :puts, :print, :p, :pp, :raise,
      :fail, :inspect, :to_s, :to_str, :to_a, :to_h, :to_hash, :to_proc, :method_missing, :initialize,
      :initialize_copy, :instance_variable_get, :instance_variable_set, :instance_variables, :instance_of?,
      :is_a?, :kind_of?, :nil?, :object_id, :__id__, :hash, :eql?, :equal?, :==, :===, :!=, :!, :<=>, :dup,
      :clone, :freeze, :frozen?, :tap, :then, :itself, :define_singleton_method, :singleton_class, :extend,
      :instance_eval, :instance_exec, :methods, :public_methods, :singleton_methods, :method, :lambda, :proc,
      :loop, :require, :load, :caller, :block_given?, :binding, :format, :sprintf, :rand, :srand, :sleep,
      :trace!, :serialize, :help, :docs, :primitive_marker, :draw_override,
      :log, :log_print, :log_important, :log_info, :log_error, :log_once, :log_once_info, :log_spam,
      :log_debug, :log_warn, :log_unfiltered, :log_with_color, :log_reset_color,
      :state, :inputs, :outputs, :grid, :vex, :lark, :args, :passes, :tick, :repl, :xrepl, :reset, :boot,
      :runtime, :gtk, :geometry, :layout, :audio, :events, :cvars, :easing, :fn, :pixel_arrays,
      :render_targets, :__trace_call_depth__, :__trace_call_depth__=
    ]

    class << self
      def traced_classes
        @traced_classes ||= []
      end

      # Class => { method name => the wrapper installed under it }.
      def wrappers
        @wrappers ||= {}
      end

      def trace! instance = nil
        $trace_history ||= []
        $trace_enabled = true
        $trace_call_depth ||= 0
        $trace_puts ||= []
        # The trace so far goes out with its statistics; then they restart.
        flush_trace
        $trace_performance = new_performance_table
        instance ||= $top_level
        klass = instance.class
        return nil if traced_classes.include? klass
        unless klass.method_defined? :__trace_call_depth__
          klass.__send__ :attr_accessor, :__trace_call_depth__
        end
        installed = wrappers[klass] = {}
        methods_to_trace(klass).each do |m|
          alias_name = trace_method_name_for m
          klass.__send__ :alias_method, alias_name, m
          $trace_puts << "Tracing #{m} on #{klass}.\n"
          __wrap__ klass, instance, m, alias_name
          installed[m] = klass.instance_method m
        end
        traced_classes << klass
        nil
      end

      def untrace_classes!
        traced_classes.each do |klass|
          installed = wrappers[klass] || {}
          methods_to_trace(klass).each do |m|
            alias_name = trace_method_name_for m
            next unless klass.instance_methods(false).include? alias_name
            # A method redefined since it was wrapped (a reloaded file) keeps
            # its new body; only a wrapper still in place is undone.
            klass.__send__ :alias_method, m, alias_name if installed[m] && klass.instance_method(m) == installed[m]
            klass.__send__ :remove_method, alias_name
          end
          [:__trace_call_depth__, :__trace_call_depth__=].each do |accessor|
            klass.__send__ :remove_method, accessor if klass.instance_methods(false).include? accessor
          end
        end
        $last_method_traced = nil
        traced_classes.clear
        wrappers.clear
        $trace_enabled = false
        __write_hint__ unless $vex.nil? || $vex.production
        nil
      end

      def flush_trace pad_with_newline = false
        puts "(Trace info flushed!)"
        $trace_puts ||= []
        return nil if $trace_puts.empty?
        text = ($trace_puts.join.strip + "\n" + trace_times_string + "\n").strip
        text = "\n" + text if pad_with_newline
        $trace_puts.clear
        # Every flush ends its last line, so the next one starts on a line of its own.
        __append__ text + "\n"
        nil
      end

      def trace_times_string
        entries = ($trace_performance || {}).to_a.sort_by { |key, stats| [-stats[:avg], key] }
        entries.map do |key, stats|
          "#{key}: #{format "%.2f", stats[:sum]}/#{stats[:count]} #{stats[:min]}ms min, " \
          "#{format "%.2f", stats[:avg]}ms avg, #{stats[:max]}ms max"
        end.join("\n")
      end

      # The names a class's own methods are traced under: not the aliases
      # holding saved methods, nor the ignored ones. For Object (tracing the
      # top-level object) only the game's methods: those Object already had
      # when the runtime started belong to the runtime library.
      def filter_methods_to_trace names
        names.reject do |name|
          name.to_s.start_with?("__trace_") || IGNORED_METHODS.include?(name.to_sym)
        end
      end

      def methods_to_trace klass
        names = filter_methods_to_trace klass.instance_methods(false)
        if klass.equal?(Object) && Object.respond_to?(:__vex_top_level_shadowing__)
          library = Object.__vex_top_level_shadowing__
          names = names.reject { |name| library[name] }
        end
        names
      end

      def trace_method_name_for m
        "#{ALIAS_PREFIX}#{m}__".to_sym
      end

      # The method's own name from an alias name; other names unchanged.
      def original_method_name_for name
        text = name.to_s
        return name unless text.start_with?(ALIAS_PREFIX) && text.end_with?("__") &&
                           text.length > ALIAS_PREFIX.length + 2
        text[ALIAS_PREFIX.length..-3]
      end

      # The name of the last traced method called, for exception reports.
      def last_method
        $last_method_traced && original_method_name_for($last_method_traced)
      end

      # The text of an argument list without its enclosing brackets; keyword
      # arguments are written the way they were passed.
      def argument_text args, kw
        pieces = args.map { |a| __inspect__ a }
        kw.each { |k, v| pieces << "#{k}: #{__inspect__ v}" }
        pieces.join(", ")
      end

      def new_performance_table
        Hash.new { |h, k| h[k] = { min: 100000, max: 0, avg: 0, sum: 0, count: 0 } }
      end

      def record_time key, t
        $trace_performance ||= new_performance_table
        stats = $trace_performance[key]
        stats[:min] = t if t < stats[:min]
        stats[:max] = t if t > stats[:max]
        stats[:count] += 1
        stats[:sum] += t
        stats[:avg] = stats[:sum] / stats[:count]
      end

      def __inspect__ value
        value.inspect
      rescue Exception
        "#<#{value.class}>"
      end

      def __write_hint__
        $vex.write_file_root TRACE_FILE, HINT
      rescue Exception => e
        $vex.log_warn "* WARNING: Writing #{TRACE_FILE} failed: #{e}"
      end

      # A failing write must not replace an exception the trace is reporting.
      def __append__ text
        return unless $vex
        $vex.append_file_root TRACE_FILE, text
      rescue Exception => e
        $vex.log_warn "* WARNING: Appending to #{TRACE_FILE} failed: #{e}"
      end

      # Installs the wrapper of m. The depth counter is the traced instance's,
      # whichever instance of the class is called; positional, keyword and
      # block arguments all reach the saved method.
      def __wrap__ klass, traced, m, alias_name
        stats_key = "#{traced.class.name}##{m}"
        klass.__send__(:define_method, m) do |*args, **kw, &block|
          depth = traced.__trace_call_depth__ || 0
          tab = " " * (8 * depth)
          traced.__trace_call_depth__ = depth + 1
          $trace_call_depth = depth + 1
          $trace_puts ||= []
          $trace_history ||= []
          # A call stack left behind by an exception does not carry over.
          $trace_history.clear if depth == 0
          text = VEX::Trace.argument_text args, kw
          $trace_puts << "\n  #{tab}#{m}(#{text})"
          started = Time.now
          $last_method_traced = alias_name
          $trace_history << [m, text]
          begin
            result = __send__(alias_name, *args, **kw, &block)
          rescue Exception => e
            now = (traced.__trace_call_depth__ || 1) - 1
            now = 0 if now < 0
            traced.__trace_call_depth__ = now
            $trace_puts << "\n #{tab} failed: #{m}"
            if now == 0
              $trace_puts << "\n #{tab}         #{e}"
              $trace_puts << "\n"
            end
            $trace_call_depth = 0
            VEX::Trace.flush_trace true
            raise e
          end
          t = ((Time.now - started) * 1000).round(2)
          VEX::Trace.record_time stats_key, t
          now = (traced.__trace_call_depth__ || 1) - 1
          now = 0 if now < 0
          traced.__trace_call_depth__ = now
          $trace_call_depth = now
          $trace_puts << "\n #{tab} #{t > VEX::Trace::SLOW_MS ? "!!! " : ""}#{t}ms success: #{m}"
          if now == 0
            $trace_puts << "\n"
            $trace_history.clear
          end
          result
        end
      end
    end
  end
end

class Object
  # Traces this object's class (or the argument's; Object itself and nil
  # mean the top-level object).
  def trace! instance = nil
    instance ||= self unless equal? Object
    VEX::Trace.trace! instance
  end
end
