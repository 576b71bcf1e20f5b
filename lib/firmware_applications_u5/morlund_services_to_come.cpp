// The client calls of services and applications that are not built yet, for the firmware's
// tables: modules that are built call them, so the image needs a definition of each. None can be
// reached: the stand-in of each of those services never creates its record, and the callers wait
// for that record before they call. Each stops the system with a text that names it. A module
// that comes takes its calls out of this file (the MQTT client's are in vesk_mqtt_client).
