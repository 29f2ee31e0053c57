def boot args
  raise "boot broke"
end

def tick args
end
