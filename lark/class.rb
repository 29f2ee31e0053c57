# Classes remember the attribute names they declare, in order, so that tools
# (serialisation, the console) can list an object's attributes.
class Module
  # Kept once: a reload of this file must not alias the override.
  alias __attr_accessor__ attr_accessor unless method_defined? :__attr_accessor__

  def attr_accessor *names
    result = __attr_accessor__(*names)
    __remember_attributes__ names
    result
  end

  # Unlike the core form, every name gets a writer too.
  def attr *names
    attr_accessor(*names)
  end

  def attributes
    @__attributes__ ||= []
  end

  def __remember_attributes__ names
    list = attributes
    names.each do |name|
      symbol = name.to_sym
      list << symbol unless list.include? symbol
    end
  end
end
