module VEX
  # The assertion object handed to every game test.
  class Assert
    attr_accessor :assertion_performed

    def ok!
      @assertion_performed = true
    end

    def true! value, message = nil
      @assertion_performed = true
      raise "#{value} was not truthy.\n#{message}" unless value
      nil
    end

    def false! value, message = nil
      @assertion_performed = true
      raise "#{value} was not falsey.\n#{message}" if value
      nil
    end

    def equal! actual, expected, message = nil
      @assertion_performed = true
      return nil if actual == expected
      raise "actual:\n#{actual_text actual}\n\ndid not equal\n\nexpected:\n#{expected}\n#{message}"
    end

    def not_equal! actual, expected, message = nil
      @assertion_performed = true
      return nil unless actual == expected
      raise "actual:\n#{actual_text actual}\n\nequaled\n\nexpected:\n#{expected}\n#{message}"
    end

    def nil! value, message = nil
      @assertion_performed = true
      raise "#{value} was supposed to be nil, but wasn't.\n#{message}" unless value.nil?
      nil
    end

    private

    def actual_text actual
      "#{actual}#{actual.nil? ? " (nil) " : " "}".strip
    end
  end
end
