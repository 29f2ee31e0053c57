module VEX
  class Runtime
    # Method-name completion for the console prompt and the development
    # server's editor suggestions.
    module Autocomplete
      ENTITY_METHODS = %w[
        entity_keys_by_ref entity_name as_hash clear! created_at_elapsed entity_id global_created_at_elapsed
        load_entity_data! meta meta! new? old? __original_eq_eq__ set! update_entity_keys_by_ref with_meta
      ].freeze

      def autocomplete_methods object
        (object.public_methods - Object.public_methods).map(&:to_s).reject { |m| m.start_with? "__" }.sort
      end

      def autocomplete_filter_methods keys, *ignores
        ignored = ignores.flatten.map(&:to_s)
        seen = {}
        keys.map(&:to_s).reject do |k|
          k.include?("\"") || k.include?(",") || k.start_with?("'") || k.start_with?("#") ||
            ["def", "end", "entity_id=", "tick_count="].include?(k) || ENTITY_METHODS.include?(k) ||
            ignored.include?(k) || autocomplete_integer?(k)
        end.select { |k| seen[k] ? false : (seen[k] = true) }
      end

      def autocomplete_integer? text
        digits = text.start_with?("-") ? text[1..-1] : text
        !digits.empty? && digits.each_char.all? { |c| c >= "0" && c <= "9" }
      end

      def autocomplete_roots dots
        inputs = @args.inputs
        keyboard_mentioned = dots.join(".").include? "keyboard"
        {
          "args" => @args, "inputs" => inputs, "geometry" => @args.geometry, "outputs" => @args.outputs,
          "layout" => @args.layout, "keyboard" => inputs.keyboard,
          "controller_one" => inputs.controller_one, "controller_two" => inputs.controller_two,
          "controller_three" => inputs.controller_three, "controller_four" => inputs.controller_four,
          "mouse" => inputs.mouse, "state" => @args.state, "fn" => @args.fn, "$vex" => self, "vex" => self,
          "key_down" => keyboard_mentioned ? inputs.keyboard.key_down : inputs.controller_one.key_down,
          "key_up" => keyboard_mentioned ? inputs.keyboard.key_up : inputs.controller_one.key_up,
        }
      end

      # Suggestions for the cursor at character offset index of the text (or of
      # the file's text when no text is given).
      def suggest_autocompletion index:, text: nil, file: nil
        text = read_file(file) if text.nil? && file
        text = text.to_s
        sum = 0
        previous_sum = 0
        cursor_line = nil
        text.split("\n").each do |line|
          previous_sum = sum
          sum += line.length
          if sum >= index
            cursor_line = line
            break
          end
        end
        return [] unless cursor_line
        word = (cursor_line[0..(index - previous_sum - 1)] || "").strip
        return [] if word.start_with? "#"
        token = word.split(" ").last || ""
        dots = token.split(".").flat_map { |part| part.tr("[]()", "    ").split(" ") }
        dot = dots.last
        if word.end_with? "."
          if dot == "click"
            return autocomplete_filter_methods(["x", "y", "point"])
          end
          roots = autocomplete_roots dots
          if dot && roots.key?(dot)
            return autocomplete_filter_methods(autocomplete_methods(roots[dot]))
          end
          if dot && dot[0] && dot[0] >= "A" && dot[0] <= "Z" && (Object.const_defined?(dot) rescue false)
            return autocomplete_methods(Object.const_get(dot))
          end
          value = @args.state
          state_at = dots.index "state"
          (state_at ? dots[(state_at + 1)..-1] : []).each do |name|
            value = value.as_hash[name.to_sym] if value.respond_to? :as_hash
          end
          return autocomplete_filter_methods(value.as_hash.keys) if value.respond_to? :as_hash
          return autocomplete_filter_methods(autocomplete_methods(value))
        end
        words = text.split("\n").reject { |l| l.strip.start_with? "#" }.map { |l| l.split("#", 2)[0] }.join(" ")
        words = words.tr("[]().=", "      ").delete(":").split(" ")
        autocomplete_filter_methods words, "vex", "false", "true", "args", "suppress_mailbox", "end"
      end
    end
  end
end
