module VEX
  # Turning game state into text and back.
  #
  # The text is the literal form Ruby would print for the data (a Hash, with
  # Arrays, Symbols, Strings, numbers, true, false and nil inside), so a save
  # file reads like the state it holds. Reading it back never runs it as
  # code: VEX::Serialize.parse accepts those literals and nothing else, since
  # a save file is outside input that anyone can edit.
  module Serialize
    # Turns an object into plain data for exports: its instance variables.
    def serialize
      instance_variables.each_with_object({}) do |ivar, h|
        h[ivar.to_s[1..-1].to_sym] = instance_variable_get(ivar)
      end
    end

    # Raised for text that is not a literal this module writes.
    class ParseError < StandardError
    end

    # Nesting deeper than this is refused on both sides: the writer and the
    # reader recurse once or twice per level, and the interpreter allows a
    # few hundred nested calls in all.
    MAX_DEPTH = 100

    READABLE = "only Hash, Array, Symbol, String, Integer, Float, true, false and nil literals are read"

    OPERATOR_SYMBOLS = ["[]=", "[]", "<=>", "===", "==", "=~", "!=", "!~", "**", "+@", "-@", "<<", ">>", "<=",
                        ">=", "!", "<", ">", "+", "-", "*", "/", "%", "&", "|", "^", "~", "`"]

    class << self
      # --- writing ------------------------------------------------------------

      # The literal text of value. Entities are written as their attribute
      # Hash. An entity given as the root also records, in its
      # entity_keys_by_ref, every place where a Hash, Array or entity already
      # written is reached again, as a path of keys from the root to the place
      # where it was first written; that place holds nil in the text, and
      # reading restores the sharing (references back into an enclosing
      # object included). Without an entity root a shared object is written
      # again in full and a reference back into an enclosing one as nil.
      # Objects without a literal form are written as their inspect text;
      # `unreadable` (an Array, when given) collects where they are.
      def to_text value, unreadable = nil
        writer = __writer__ unreadable
        if value.is_a?(VEX::OpenEntity) || value.is_a?(VEX::StrictEntity)
          writer[:refs] = {}
          writer[:root] = value
        end
        __write__ writer, value, [], 0
        refs = writer[:refs]
        if refs
          value.__entity_keys_by_ref__ = refs
          refs_text = __plain_text__ refs
          out = writer[:out]
          if writer[:placeholder]
            out[writer[:placeholder]] = refs_text
          elsif !refs.empty?
            # The root's Hash has no entry for them: close it with one.
            closing = out.pop
            out << (out.last == "{" ? "" : ", ") << ":entity_keys_by_ref=>" << refs_text << closing
          end
        end
        writer[:out].join
      end

      def __writer__ unreadable = nil
        { out: [], seen: {}, open: {}, refs: nil, unreadable: unreadable, placeholder: nil, root: nil }
      end

      # Text of a value without sharing bookkeeping (recorded references, keys).
      def __plain_text__ value, unreadable = nil, path = []
        writer = __writer__ unreadable
        __write__ writer, value, path, 0
        writer[:out].join
      end

      def __write__ writer, value, path, depth
        out = writer[:out]
        case value
        when nil then out << "nil"
        when true then out << "true"
        when false then out << "false"
        when Integer then out << value.to_s
        when Float then out << float_text(value)
        when String, Symbol then out << value.inspect
        when Hash, Array, VEX::OpenEntity, VEX::StrictEntity
          if depth >= MAX_DEPTH
            raise ArgumentError, "The data can't be serialized: it is nested more than #{MAX_DEPTH} levels deep at #{path.inspect}."
          end
          id = value.object_id
          refs = writer[:refs]
          if writer[:open][id]
            refs[path.dup] = writer[:seen][id] if refs
            out << "nil"
            return
          end
          if refs
            first = writer[:seen][id]
            if first
              refs[path.dup] = first
              out << "nil"
              return
            end
          end
          writer[:seen][id] ||= path.dup
          writer[:open][id] = true
          if value.is_a? Array
            out << "["
            i = 0
            while i < value.length
              out << ", " if i > 0
              path << i
              __write__ writer, value[i], path, depth + 1
              path.pop
              i += 1
            end
            out << "]"
          else
            hash = value.is_a?(Hash) ? value : value.as_hash
            out << "{"
            keys = hash.keys
            i = 0
            while i < keys.length
              key = keys[i]
              out << ", " if i > 0
              out << __key_text__(key, writer[:unreadable], path) << "=>"
              if key == :entity_keys_by_ref && value.equal?(writer[:root])
                writer[:placeholder] = out.length
                out << "{}"
              else
                path << key
                __write__ writer, hash[key], path, depth + 1
                path.pop
              end
              i += 1
            end
            out << "}"
          end
          writer[:open].delete id
        else
          writer[:unreadable] << { path: path.dup, class: value.class } if writer[:unreadable]
          out << value.inspect
        end
      end

      # Keys are written like values. A Symbol key ending in "=" is quoted:
      # followed by "=>" it would read as another Symbol.
      def __key_text__ key, unreadable = nil, path = []
        return __plain_text__(key, unreadable, path) unless key.is_a? Symbol
        text = key.inspect
        text.end_with?("=") ? ":#{key.to_s.inspect}" : text
      end

      # A Float's text that reads back as the very same Float. The printed
      # forms of this interpreter drop digits (and misprint some powers of
      # ten), so candidates are checked against the reader.
      def float_text f
        return f > 0 ? "Infinity" : "-Infinity" if f.infinite?
        return "NaN" if f.nan?
        return (1.0 / f) < 0 ? "-0.0" : "0.0" if f == 0.0
        n = 15
        while n <= 17
          text = format("%.#{n}g", f)
          return __float_literal__(text) if __number_literal?(text) && text.to_f == f
          n += 1
        end
        a = f.abs
        e = Math.log10(a).floor
        s = e - 16
        scaled = if s >= 0
                   a / (10.0**s)
                 elsif s < -300
                   a * 1e300 * (10.0**(-s - 300))
                 else
                   a * (10.0**-s)
                 end
        digits = scaled.round
        sign = f < 0 ? "-" : ""
        best = nil
        k = 0
        while k <= 300
          [digits + k, digits - k].each do |d|
            t = d.to_s
            candidate = "#{sign}#{t[0]}.#{t[1..-1]}e#{e + t.length - 17}"
            best ||= candidate
            return candidate if candidate.to_f == f
          end
          k += 1
        end
        # Only subnormal values get here: the reader cannot rebuild them
        # exactly, and the nearest it can is written.
        best
      end

      def __float_literal__ text
        text.include?(".") || text.include?("e") ? text : "#{text}.0"
      end

      def __number_literal? text
        i = 0
        i += 1 if text.getbyte(0) == 45
        start = i
        i += 1 while (b = text.getbyte(i)) && b >= 48 && b <= 57
        return false if i == start
        if text.getbyte(i) == 46
          i += 1
          start = i
          i += 1 while (b = text.getbyte(i)) && b >= 48 && b <= 57
          return false if i == start
        end
        if text.getbyte(i) == 101 || text.getbyte(i) == 69
          i += 1
          i += 1 if text.getbyte(i) == 43 || text.getbyte(i) == 45
          start = i
          i += 1 while (b = text.getbyte(i)) && b >= 48 && b <= 57
          return false if i == start
        end
        i == text.bytesize
      end

      # --- reading ------------------------------------------------------------

      # The value a literal text stands for. Raises ParseError, naming the
      # line and column, for anything else.
      def parse text
        raise ParseError, "expected the text of a saved value (a String), got #{text.class}" unless text.is_a? String
        reader = Reader.new text
        value = reader.value 0
        reader.skip_blank
        reader.stop_with "unexpected #{reader.describe} after the value" unless reader.done?
        value
      end
    end

    # A hand-written recursive-descent reader over the bytes of the text.
    class Reader
      def initialize text
        @text = text
        @pos = 0
        @size = text.bytesize
      end

      def done?
        @pos >= @size
      end

      def stop_with message
        line = 1
        column = 1
        i = 0
        while i < @pos && i < @size
          if @text.getbyte(i) == 10
            line += 1
            column = 1
          else
            column += 1
          end
          i += 1
        end
        raise ParseError, "#{message} at line #{line}, column #{column} (#{READABLE})"
      end

      # What stands at the current place, for error messages.
      def describe
        return "end of text" if done?
        b = @text.getbyte(@pos)
        if __word_start__?(b)
          stop = @pos
          stop += 1 while stop < @size && __word_byte__?(@text.getbyte(stop))
          "`#{@text.byteslice(@pos, stop - @pos)}`"
        else
          @text.byteslice(@pos, 1).inspect
        end
      end

      # Blanks and comments from "#" to the end of the line.
      def skip_blank
        while @pos < @size
          b = @text.getbyte(@pos)
          if b == 32 || b == 9 || b == 10 || b == 13
            @pos += 1
          elsif b == 35
            @pos += 1 while @pos < @size && @text.getbyte(@pos) != 10
          else
            break
          end
        end
      end

      def value depth
        stop_with "the data is nested more than #{MAX_DEPTH} levels deep" if depth > MAX_DEPTH
        skip_blank
        stop_with "unexpected end of text" if done?
        b = @text.getbyte(@pos)
        case b
        when 123 then read_hash depth         # {
        when 91 then read_array depth         # [
        when 34 then double_quoted        # "
        when 39 then single_quoted        # '
        when 58 then symbol               # :
        when 45, 43                       # - +
          if @text.byteslice(@pos + 1, 8) == "Infinity"
            sign = b == 45 ? -1 : 1
            @pos += 9
            stop_with "unexpected #{describe}" if @pos < @size && __word_byte__?(@text.getbyte(@pos))
            return sign * Float::INFINITY
          end
          number
        else
          return number if b >= 48 && b <= 57
          word
        end
      end

      def read_hash depth
        @pos += 1
        result = {}
        skip_blank
        if @text.getbyte(@pos) == 125
          @pos += 1
          return result
        end
        while true
          skip_blank
          key = key_with_colon
          if key.nil?
            key = value depth + 1
            skip_blank
            stop_with "expected `=>` after a Hash key, found #{describe}" unless @text.byteslice(@pos, 2) == "=>"
            @pos += 2
          end
          result[key] = value depth + 1
          skip_blank
          b = @text.getbyte(@pos)
          if b == 44
            @pos += 1
            skip_blank
            if @text.getbyte(@pos) == 125
              @pos += 1
              return result
            end
          elsif b == 125
            @pos += 1
            return result
          else
            stop_with "expected `,` or `}` in a Hash, found #{describe}"
          end
        end
      end

      # The short key forms `name: value` and `"name": value`; nil when the
      # key is written as a value followed by `=>`.
      def key_with_colon
        b = @text.getbyte(@pos)
        if b && __word_start__?(b)
          stop = @pos
          stop += 1 while stop < @size && __word_byte__?(@text.getbyte(stop))
          stop += 1 if stop < @size && (@text.getbyte(stop) == 63 || @text.getbyte(stop) == 33)
          if @text.getbyte(stop) == 58 && @text.getbyte(stop + 1) != 58
            key = @text.byteslice(@pos, stop - @pos).to_sym
            @pos = stop + 1
            return key
          end
        elsif b == 34 || b == 39
          start = @pos
          text = b == 34 ? double_quoted : single_quoted
          if @text.getbyte(@pos) == 58 && @text.getbyte(@pos + 1) != 58
            @pos += 1
            return text.to_sym
          end
          @pos = start
        end
        nil
      end

      def read_array depth
        @pos += 1
        result = []
        skip_blank
        if @text.getbyte(@pos) == 93
          @pos += 1
          return result
        end
        while true
          result << value(depth + 1)
          skip_blank
          b = @text.getbyte(@pos)
          if b == 44
            @pos += 1
            skip_blank
            if @text.getbyte(@pos) == 93
              @pos += 1
              return result
            end
          elsif b == 93
            @pos += 1
            return result
          else
            stop_with "expected `,` or `]` in an Array, found #{describe}"
          end
        end
      end

      def double_quoted
        start = @pos
        @pos += 1
        out = ""
        run = @pos
        while true
          fail_at start, "unterminated String" if @pos >= @size
          b = @text.getbyte(@pos)
          if b == 34
            out << @text.byteslice(run, @pos - run)
            @pos += 1
            return out
          elsif b == 92
            out << @text.byteslice(run, @pos - run)
            @pos += 1
            escape out
            run = @pos
          elsif b == 35 && [123, 36, 64].include?(@text.getbyte(@pos + 1))
            # "#{", "#$" and "#@" would run code in Ruby source; written text
            # always escapes them.
            stop_with "unexpected interpolation in a String"
          else
            @pos += 1
          end
        end
      end

      def single_quoted
        start = @pos
        @pos += 1
        out = ""
        while true
          fail_at start, "unterminated String" if @pos >= @size
          b = @text.getbyte(@pos)
          if b == 39
            @pos += 1
            return out
          elsif b == 92 && (@text.getbyte(@pos + 1) == 39 || @text.getbyte(@pos + 1) == 92)
            out << @text.byteslice(@pos + 1, 1)
            @pos += 2
          else
            out << @text.byteslice(@pos, 1)
            @pos += 1
          end
        end
      end

      SIMPLE_ESCAPES = { 110 => "\n", 116 => "\t", 114 => "\r", 102 => "\f", 118 => "\v", 98 => "\b",
                         97 => "\a", 101 => "\e", 115 => " " }

      def escape out
        stop_with "unterminated String" if @pos >= @size
        b = @text.getbyte(@pos)
        simple = SIMPLE_ESCAPES[b]
        if simple
          out << simple
          @pos += 1
        elsif b >= 48 && b <= 55
          code = 0
          count = 0
          while count < 3 && (d = @text.getbyte(@pos)) && d >= 48 && d <= 55
            code = code * 8 + d - 48
            @pos += 1
            count += 1
          end
          out << (code & 255).chr
        elsif b == 120
          @pos += 1
          code = 0
          count = 0
          while count < 2 && (d = __hex__(@text.getbyte(@pos)))
            code = code * 16 + d
            @pos += 1
            count += 1
          end
          stop_with "invalid \\x escape" if count == 0
          out << code.chr
        elsif b == 117
          @pos += 1
          if @text.getbyte(@pos) == 123
            @pos += 1
            while true
              @pos += 1 while @text.getbyte(@pos) == 32
              break if @text.getbyte(@pos) == 125
              __utf8__ out, __hex_run__(1, 6)
            end
            @pos += 1
          else
            __utf8__ out, __hex_run__(4, 4)
          end
        else
          # \\, \", \#, \' and any other character stand for themselves.
          out << @text.byteslice(@pos, 1)
          @pos += 1
        end
      end

      def symbol
        start = @pos
        @pos += 1
        b = @text.getbyte(@pos)
        return double_quoted.to_sym if b == 34
        return single_quoted.to_sym if b == 39
        stop = @pos
        stop += 1 if b == 36                                   # $name
        stop += 1 while @text.getbyte(stop) == 64 && stop - @pos < 2 # @name, @@name
        prefixed = stop > @pos
        if stop < @size && __word_start__?(@text.getbyte(stop))
          stop += 1 while stop < @size && __word_byte__?(@text.getbyte(stop))
          unless prefixed
            suffix = @text.getbyte(stop)
            if suffix == 63 || suffix == 33
              stop += 1
            elsif suffix == 61 && @text.getbyte(stop + 1) != 62 && @text.getbyte(stop + 1) != 61 &&
                  @text.getbyte(stop + 1) != 126
              stop += 1                                        # name= but not name=> / name== / name=~
            end
          end
          name = @text.byteslice(@pos, stop - @pos)
          @pos = stop
          return name.to_sym
        end
        unless prefixed
          OPERATOR_SYMBOLS.each do |op|
            if @text.byteslice(@pos, op.bytesize) == op
              @pos += op.bytesize
              return op.to_sym
            end
          end
        end
        @pos = start
        stop_with "unexpected #{describe}"
      end

      def number
        start = @pos
        @pos += 1 if @text.getbyte(@pos) == 45 || @text.getbyte(@pos) == 43
        digits = __digits__
        fail_at start, "unexpected #{describe}" if digits == 0
        float = false
        if @text.getbyte(@pos) == 46 && (d = @text.getbyte(@pos + 1)) && d >= 48 && d <= 57
          @pos += 1
          __digits__
          float = true
        end
        if (@text.getbyte(@pos) == 101 || @text.getbyte(@pos) == 69)
          mark = @pos
          @pos += 1
          @pos += 1 if @text.getbyte(@pos) == 43 || @text.getbyte(@pos) == 45
          if __digits__ == 0
            @pos = mark
          else
            float = true
          end
        end
        stop_with "unexpected #{describe}" if @pos < @size && __word_byte__?(@text.getbyte(@pos))
        literal = @text.byteslice(start, @pos - start).delete("_")
        return literal.to_f if float
        begin
          literal.to_i
        rescue StandardError
          fail_at start, "Integer #{literal} is out of range"
        end
      end

      WORDS = { "nil" => nil, "true" => true, "false" => false }

      def word
        start = @pos
        b = @text.getbyte(@pos)
        stop_with "unexpected #{describe}" unless __word_start__?(b)
        stop = @pos
        stop += 1 while stop < @size && __word_byte__?(@text.getbyte(stop))
        name = @text.byteslice(@pos, stop - @pos)
        following = @text.getbyte(stop)
        # A word followed by "?", "!", "(" or "." is a method call.
        if following != 63 && following != 33 && following != 40 && following != 46
          if WORDS.key? name
            @pos = stop
            return WORDS[name]
          end
          if name == "Infinity"
            @pos = stop
            return Float::INFINITY
          end
          if name == "NaN"
            @pos = stop
            return Float::NAN
          end
        end
        @pos = start
        stop_with "unexpected #{describe}"
      end

      private

      def fail_at position, message
        @pos = position
        stop_with message
      end

      def __digits__
        count = 0
        while (d = @text.getbyte(@pos)) && ((d >= 48 && d <= 57) || (d == 95 && count > 0))
          @pos += 1
          count += 1
        end
        count
      end

      def __hex__ b
        return nil unless b
        return b - 48 if b >= 48 && b <= 57
        return b - 87 if b >= 97 && b <= 102
        return b - 55 if b >= 65 && b <= 70
        nil
      end

      def __hex_run__ min, max
        code = 0
        count = 0
        while count < max && (d = __hex__(@text.getbyte(@pos)))
          code = code * 16 + d
          @pos += 1
          count += 1
        end
        stop_with "invalid \\u escape" if count < min
        code
      end

      def __utf8__ out, code
        stop_with "invalid \\u escape" if code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)
        if code < 0x80
          out << code.chr
        elsif code < 0x800
          out << (0xC0 | (code >> 6)).chr << (0x80 | (code & 0x3F)).chr
        elsif code < 0x10000
          out << (0xE0 | (code >> 12)).chr << (0x80 | ((code >> 6) & 0x3F)).chr << (0x80 | (code & 0x3F)).chr
        else
          out << (0xF0 | (code >> 18)).chr << (0x80 | ((code >> 12) & 0x3F)).chr <<
            (0x80 | ((code >> 6) & 0x3F)).chr << (0x80 | (code & 0x3F)).chr
        end
      end

      def __word_start__? b
        (b >= 97 && b <= 122) || (b >= 65 && b <= 90) || b == 95 || b >= 128
      end

      def __word_byte__? b
        __word_start__?(b) || (b >= 48 && b <= 57)
      end
    end
  end
end
