// gSOAP interface header: WS-Discovery 2005/04 with WS-Addressing 2004/08. soapcpp2
// generates the serializers and the dispatcher from it at build time.
#import "wsdd10.h"
