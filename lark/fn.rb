module VEX
  # Small functional helpers, reached by games as args.fn: arithmetic and
  # comparison over any number of values, nil-tolerant array access, and a
  # plain-text pretty printer. Every helper is called on the module.
  #
  # The operator aliases make `VEX::Fn == x` true for any x: library code
  # that may meet this module compares with equal?.
  module Fn
    # The values the arithmetic and comparison helpers work on: nil and false
    # count for nothing; :flatten when an Array is among them (the helper
    # starts again on the flat list); nil when one is infinite or not a number.
    def self.__numbers__ values
      numbers = []
      values.each do |v|
        next unless v
        return :flatten if v.is_a? Array
        return nil unless v.is_a? Numeric
        return nil if v.is_a?(Float) && (v.nan? || v.infinite?)
        numbers << v
      end
      numbers
    end

    def self.add *values
      numbers = __numbers__ values
      return add(*values.flatten) if :flatten.equal?(numbers)
      return nil unless numbers
      sum = 0
      numbers.each { |n| sum += n }
      sum
    end

    def self.sub *values
      numbers = __numbers__ values
      return sub(*values.flatten) if :flatten.equal?(numbers)
      return nil if numbers.nil? || numbers.empty?
      return -numbers[0] if numbers.length == 1
      result = numbers[0]
      numbers[1..-1].each { |n| result -= n }
      result
    end

    def self.mul *values
      numbers = __numbers__ values
      return mul(*values.flatten) if :flatten.equal?(numbers)
      return nil unless numbers
      product = 1
      numbers.each { |n| product *= n }
      product
    end

    def self.div *values
      numbers = __numbers__ values
      return div(*values.flatten) if :flatten.equal?(numbers)
      __divide__(numbers) { |a, b| a / b }
    end

    def self.idiv *values
      numbers = __numbers__ values
      return idiv(*values.flatten) if :flatten.equal?(numbers)
      __divide__(numbers) { |a, b| a.is_a?(Integer) && b.is_a?(Integer) ? a / b : (a / b).floor }
    end

    def self.__divide__ numbers
      return nil unless numbers
      return 1 if numbers.empty?
      if numbers.length == 1
        return nil if numbers[0] == 0
        return yield(1, numbers[0])
      end
      result = numbers[0]
      numbers[1..-1].each do |n|
        return nil if n == 0
        result = yield(result, n)
      end
      result
    end

    # The last value when every value relates to the one before it as the
    # block says, else nil.
    def self.__sequence__ values, name
      numbers = __numbers__ values
      return send(name, *values.flatten) if :flatten.equal?(numbers)
      return nil if numbers.nil? || numbers.empty?
      previous = numbers[0]
      numbers[1..-1].each do |n|
        return nil unless yield(n, previous)
        previous = n
      end
      previous
    end

    def self.lt *values
      __sequence__(values, :lt) { |n, previous| n < previous }
    end

    def self.lte *values
      __sequence__(values, :lte) { |n, previous| n <= previous }
    end

    def self.gt *values
      __sequence__(values, :gt) { |n, previous| n > previous }
    end

    def self.gte *values
      __sequence__(values, :gte) { |n, previous| n >= previous }
    end

    def self.and *values
      values.each { |v| return nil unless v }
      values.empty? ? true : values[-1]
    end

    def self.or *values
      values.each { |v| return v if v }
      nil
    end

    # A nil or false remembered value is replaced by the next value unseen.
    def self.eq? *values
      remembered = nil
      values.each do |v|
        if remembered
          return false if v != remembered
        else
          remembered = v
        end
      end
      true
    end

    def self.eq_any? o, *list
      list.each { |e| return true if o == e }
      false
    end

    class << self
      alias + add
      alias - sub
      alias * mul
      alias / div
      alias < lt
      alias <= lte
      alias > gt
      alias >= gte
      alias == eq?
    end

    def self.acopy array
      return nil unless array
      copy = []
      array.each { |e| copy << e }
      copy
    end

    def self.aget array, index
      return nil unless array && index
      array.at index
    end

    def self.alength array
      return nil unless array
      array.length
    end

    def self.amap array, block
      return nil unless array && block
      array.map(&block).to_a
    end

    def self.apply array, block
      return nil unless array && block
      block.call(*array)
    end

    def self.areduce array, initial_value, block
      return nil unless array && block
      aggregate = initial_value
      array.each { |e| aggregate = block.call(e, aggregate) }
      aggregate
    end

    def self.array_hash array
      return nil unless array
      Hash[*array]
    end

    # Pairs (from, to) applied in order; an Array among them is opened up.
    def self.gsub string, *from_to_pairs
      return nil unless string
      result = string
      i = 0
      while i < from_to_pairs.length
        return gsub(string, *from_to_pairs.flatten) if from_to_pairs[i].is_a? Array
        break if i + 1 >= from_to_pairs.length
        result = result.gsub(from_to_pairs[i], from_to_pairs[i + 1])
        i += 2
      end
      result
    end

    def self.pretty_format o
      o = o.as_hash if o.is_a? VEX::OpenEntity
      out = ""
      if o.is_a? Hash
        __layout_hash__ o, out, []
      elsif o.is_a? Array
        __layout_array__ o, out, []
      else
        out << o.to_s
      end
      "\n" + out.strip
    end

    def self.pretty_print o
      puts pretty_format(o)
    end

    # An outline: a headline per container and one entry per line under it.
    def self.pretty_format_verbose o, depth = 1
      o = o.as_hash if o.is_a? VEX::OpenEntity
      stars = "*" * depth
      return "#{stars} #{o.inspect}" unless o.is_a?(Hash) || o.is_a?(Array)
      lines = ["#{stars} #{o.class} (#{o.length})"]
      entries = o.is_a?(Hash) ? o.to_a : o.each_with_index.map { |v, i| [i, v] }
      entries.each do |key, value|
        if value.is_a?(Hash) || value.is_a?(Array) || value.is_a?(VEX::OpenEntity)
          lines << "#{stars}* #{key.inspect}"
          lines << pretty_format_verbose(value, depth + 2)
        else
          lines << "#{stars}* #{key.inspect}: #{value.inspect}"
        end
      end
      lines.join("\n")
    end

    def self.pretty_print_verbose o
      puts pretty_format_verbose(o)
      puts o
      o
    end

    def self.__layout_hash__ hash, out, indents
      out << "{"
      indents << 1
      last = hash.length - 1
      index = 0
      hash.each do |key, value|
        out << " " * add(*indents) unless index == 0
        key_text = key.is_a?(Symbol) ? ":#{key}" : key.to_s
        out << key_text << " "
        if value.is_a? String
          out << "\"#{value}\""
        elsif value.is_a? Symbol
          out << ":#{value}"
        elsif value.is_a?(Hash) || value.is_a?(Array)
          indents << key_text.length + 1
          value.is_a?(Hash) ? __layout_hash__(value, out, indents) : __layout_array__(value, out, indents)
          indents.pop
        else
          out << value.to_s
        end
        out << "\n" unless index == last
        index += 1
      end
      out << "}"
      indents.pop
      out
    end

    def self.__layout_array__ array, out, indents
      out << "["
      indents << 1
      last = array.length - 1
      array.each_with_index do |e, index|
        e.is_a?(Hash) ? __layout_hash__(e, out, indents) : out << e.to_s
        out << "\n" << " " * add(*indents) unless index == last
      end
      out << "]"
      indents.pop
      out
    end
  end
end
