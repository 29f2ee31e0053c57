SPEED_TABLE = Speeds.build

def tick args
end
